// Which environment variables of the server process world code may read: every one in a trusted
// server; in safe and ultrasafe mode only the request variables a web server hands a CGI program
// (the environment may hold the operator's passwords and tokens). The environment-variable
// instruction and the world's configuration reads share this one rule.
#pragma once

// Whether world code may read the variable at the server's current safety level.
bool WorldMayReadEnv(const char* name);
// A malloc'ed copy of the variable's value (the caller frees it); null when it is unset, the
// name is null, or the rule refuses it.
char* ReadEnvForWorld(const char* name);

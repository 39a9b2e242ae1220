// What world code may start on the host: shell commands (approved by the person running the
// server in a server that is not trusted) and child servers of a world, with the options a child
// is started with and the records of the children started, found again by their addresses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Whether the command may run: always in a trusted server; else when an earlier approval covers
// it, or the supervisor approves it now. An approval covers its exact command line, and a line
// free of shell metacharacters also covers later such lines of the same program.
bool ShellCommandAllowed(const char* command);
// Forgets every approval (tests; a server keeps them for its whole run).
void ForgetShellApprovals();

// The start of a child server: the world file, the port text and the options, from the texts of
// startup()'s arguments (the first one already absolute). Options world code must not pass are
// dropped; in a server that is not trusted the directory options are checked and the safety
// option is never below the server's own; a restricted port set is passed on. False when a check
// refuses or the world file does not exist.
struct ChildStart {
  std::string world;
  std::string port;
  std::vector<std::string> options;
};
bool BuildChildStart(const std::vector<std::string>& args, ChildStart* out);

// The child-server records: one per child started by startup(), newest first; made before the
// start (process id -1), given the process id once it runs.
void AddChildServer(uint32_t waitKey);
void SetChildServerProcess(uint32_t waitKey, int32_t pid);
// Removes the records of the wait key (a start that failed).
void DropChildServersOfKey(uint32_t waitKey);
// Removes the record of an ended child process.
void DropChildServerOfProcess(int32_t pid);
// Stores the address (string id) a child announced under its wait key; false when no record has
// the key.
bool NoteChildServerAddress(uint32_t text, uint32_t waitKey);
// The process id of the child that announced the address; -1 when none.
int32_t ChildServerAt(uint32_t address);
// Drops every record (world shutdown, tests).
void ReleaseChildServers();

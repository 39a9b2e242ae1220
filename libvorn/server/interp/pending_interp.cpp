// Provisional bodies of interpreter services until the interpreter defines them: no proc can be
// waiting or running yet, so hub answers find nobody, proc calls run nothing (or what the
// installed test hooks do) and the context is empty. The interpreter deletes each body here when
// it defines the function (the file goes with the last of them).
#include <cstdarg>
#include <cstdio>

#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/utils/debugio.h"

InterpHooks* InstalledInterpHooks = nullptr;
ValueVisitor CurrentValueVisitor = nullptr;
IdVisitor CurrentIdVisitor = nullptr;

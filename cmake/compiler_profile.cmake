# Runs the counting twin of qzmake (qzmake_train) over a generated project, the example world and
# the interpreter's benchmark worlds. The twin writes its counts beside the library's objects of the same
# sources, where their compile reads them.
#
# cmake -DTRAIN=<qzmake_train> -DCOUNTS=<library's object dir> -DSOURCE=<source tree>
#       -DWORK=<scratch dir> -DSTAMP=<file> -P compiler_profile.cmake
foreach(var TRAIN COUNTS SOURCE WORK STAMP)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "compiler_profile: ${var} is not set")
  endif()
endforeach()

# Counts merge into the files a run finds: each training starts from none.
file(GLOB_RECURSE old "${COUNTS}/*.gcda")
if(old)
  file(REMOVE ${old})
endif()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/project" "${WORK}/home")

# The training sources are none that the compiler's benchmark measures: a generated world of
# places and things (turfs and objs with verbs that take arguments, settings, spawns, lists of
# contents and texts), the example world and the interpreter's benchmark worlds.
set(src "// generated to train the compiler\narea/region\n\tvar/list/visitors = list()\n\n")
foreach(i RANGE 1 1500)
  string(APPEND src "turf/place${i}\n\tname = \"place ${i}\"\n\tdesc = \"A place, number ${i}.\"\n"
         "\tvar/list/exits = list(\"north\" = ${i}, \"south\" = ${i} + 1)\n"
         "\tEntered(atom/movable/M)\n\t\tif (ismob(M))\n\t\t\tM << \"You enter [name].\"\n"
         "\t\t\tfor (var/obj/O in src)\n\t\t\t\tM << \"You see [O.name] here.\"\n"
         "\t\treturn ..()\n"
         "obj/item${i}\n\tname = \"item ${i}\"\n\tvar/weight = ${i}\n"
         "\tverb/weigh(mob/M as mob in view(1), n as num)\n\t\tset src in usr\n"
         "\t\tset category = \"Things\"\n\t\tswitch (n)\n\t\t\tif (1 to 5)\n"
         "\t\t\t\tM << \"[src] weighs [weight * n].\"\n\t\t\telse\n"
         "\t\t\t\tspawn(10)\n\t\t\t\t\tM << \"[src] is too heavy: [weight] by [n].\"\n"
         "\tproc/merge(obj/item${i}/other)\n\t\tvar/list/parts = list(src, other)\n"
         "\t\twhile (parts.len && weight < 100)\n\t\t\tweight += length(parts) * 2\n"
         "\t\t\tparts.Cut(1, 2)\n\t\treturn \"[name] now weighs [weight]\"\n\n")
endforeach()
file(WRITE "${WORK}/project/train.qze" "${src}")
file(COPY "${SOURCE}/examples/hello/" DESTINATION "${WORK}/hello")
set(worlds "${WORK}/project/train.qze" "${WORK}/hello/hello.qze")
foreach(bench interp speed load)
  file(COPY "${SOURCE}/bench/${bench}.qze" DESTINATION "${WORK}/bench")
  list(APPEND worlds "${WORK}/bench/${bench}.qze")
endforeach()

foreach(world ${worlds})
  execute_process(COMMAND ${CMAKE_COMMAND} -E env "HOME=${WORK}/home" "${TRAIN}" "${world}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "compiler_profile: ${TRAIN} ${world} failed (${rc}):\n${out}")
  endif()
endforeach()

file(GLOB_RECURSE counts "${COUNTS}/*.gcda")
if(NOT counts)
  message(FATAL_ERROR "compiler_profile: the training run left no counts in ${COUNTS}")
endif()
file(TOUCH "${STAMP}")

# Runs the counting twin of qzmake (qzmake_train) over a generated project of the usual shape and
# the example world. The twin writes its counts beside the library's objects of the same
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

# Types with vars, procs and verbs that hold loops, branches, calls and texts with embedded
# values, as worlds are mostly written.
set(src "// generated to train the compiler\nmob/player\n\tproc/send(t)\n\t\treturn t\n\n")
foreach(i RANGE 1 2000)
  string(APPEND src "obj/thing${i}\n\tvar/count = ${i}\n\tvar/label = \"thing ${i}\"\n"
         "\tproc/tally(n)\n\t\tvar/total = 0\n\t\tfor (var/k = 1, k <= n, k++)\n"
         "\t\t\tif (k % 3 == 0)\n\t\t\t\ttotal += k * 2\n\t\t\telse if (k % 5 == 0)\n"
         "\t\t\t\ttotal -= 1\n\t\t\telse\n\t\t\t\ttotal = total + count\n"
         "\t\twhile (total > 1000)\n\t\t\ttotal = total / 2\n\t\treturn total\n"
         "\tverb/show()\n\t\tvar/t\n\t\tt = tally(10)\n"
         "\t\tusr << \"Thing [label] counts [t] after [count] steps.\"\n"
         "\t\tif (t > 50)\n\t\t\tusr << \"That is a lot.\"\n\n")
endforeach()
file(WRITE "${WORK}/project/train.qze" "${src}")
file(COPY "${SOURCE}/examples/hello/" DESTINATION "${WORK}/hello")

foreach(world "${WORK}/project/train.qze" "${WORK}/hello/hello.qze")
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

# One set of warning flags for the library, the programs and the tests.
add_compile_options(
  -Wall -Wextra -Wformat=2 -Werror=format-security
  -fno-strict-aliasing
)

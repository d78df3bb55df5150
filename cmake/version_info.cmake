# Writes the packer's version and commit as C++ (cmake -P, at every build): VERSION, SOURCE_DIR,
# OUTPUT, and COMMIT when the commit is known from elsewhere (a release built from an exported
# tree). The file is rewritten only when its text changes, so an unchanged tree relinks nothing.
if(NOT COMMIT)
  find_program(git_program git)
  if(git_program AND EXISTS "${SOURCE_DIR}/.git")
    execute_process(COMMAND "${git_program}" -C "${SOURCE_DIR}" rev-parse --short=12 HEAD
                    OUTPUT_VARIABLE COMMIT OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE failed ERROR_QUIET)
    if(failed)
      set(COMMIT "")
    else()
      execute_process(COMMAND "${git_program}" -C "${SOURCE_DIR}" status --porcelain
                              --untracked-files=no
                      OUTPUT_VARIABLE changes ERROR_QUIET)
      if(NOT changes STREQUAL "")
        string(APPEND COMMIT "-modified")
      endif()
    endif()
  endif()
endif()
if(NOT COMMIT MATCHES "^[0-9a-f]*(-modified)?$")
  message(FATAL_ERROR "COMMIT must be a hexadecimal commit name, not '${COMMIT}'")
endif()
if(NOT VERSION MATCHES "^[0-9A-Za-z.+~-]+$")
  message(FATAL_ERROR "VERSION must be a version number, not '${VERSION}'")
endif()
set(text "// Written by cmake/version_info.cmake at build time.
#include \"pack/version.h\"

namespace pack {
const char* const kVersion = \"${VERSION}\";
const char* const kCommit = \"${COMMIT}\";
}  // namespace pack
")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
else()
  set(old "")
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()

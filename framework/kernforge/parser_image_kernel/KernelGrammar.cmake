# kernforge_kernel_grammar(<lang> <Grammar>)
# Cuts the grammar and the scanner of one kernel language (image, material or vertex) out of
# KernelGrammar.y and KernelScanner.l, and generates its parser (bison) and scanner (flex) into
# the build tree folder that mirrors the calling folder:
#   <Grammar>Parser.cpp, <Grammar>Parser.hpp (class Qor_<Grammar>_yy::parser),
#   <Grammar>Lexer.cpp (flex prefix: the grammar name in lower case).
# Sets KF_<Grammar>_SOURCES to the generated sources and adds a target
# kernforge_<grammar>_generated that the library waits for.
include_guard(GLOBAL)

find_package(BISON 3.8 REQUIRED)
find_package(FLEX 2.6 REQUIRED)
find_program(KF_AWK NAMES awk mawk gawk REQUIRED)

function(kernforge_kernel_grammar lang Grammar)
  set(KF_KERNEL_GRAMMAR_DIR ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  string(TOLOWER ${Grammar} grammar)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(gen ${CMAKE_BINARY_DIR}/${rel})
  file(MAKE_DIRECTORY ${gen})
  set(cut ${KF_KERNEL_GRAMMAR_DIR}/GrammarVariant.awk)

  foreach(part y l)
    if(part STREQUAL "y")
      set(source ${KF_KERNEL_GRAMMAR_DIR}/KernelGrammar.y)
    else()
      set(source ${KF_KERNEL_GRAMMAR_DIR}/KernelScanner.l)
    endif()
    add_custom_command(
      OUTPUT ${gen}/${Grammar}.${part}
      COMMAND ${KF_AWK} -v lang=${lang} -v Grammar=${Grammar} -v grammar=${grammar}
              -v out=${gen}/${Grammar}.${part} -f ${cut} ${source}
      DEPENDS ${source} ${cut}
      COMMENT "Cutting the ${lang}-kernel ${part} file out of ${source}"
      VERBATIM)
  endforeach()

  BISON_TARGET(${Grammar}Parser ${gen}/${Grammar}.y ${gen}/${Grammar}Parser.cpp
    DEFINES_FILE ${gen}/${Grammar}Parser.hpp
    COMPILE_FLAGS "-Wall -Werror")
  FLEX_TARGET(${Grammar}Scanner ${gen}/${Grammar}.l ${gen}/${Grammar}Lexer.cpp)
  ADD_FLEX_BISON_DEPENDENCY(${Grammar}Scanner ${Grammar}Parser)

  add_custom_target(kernforge_${grammar}_generated
    DEPENDS ${BISON_${Grammar}Parser_OUTPUTS} ${FLEX_${Grammar}Scanner_OUTPUTS})
  set(KF_${Grammar}_SOURCES ${BISON_${Grammar}Parser_OUTPUTS} ${FLEX_${Grammar}Scanner_OUTPUTS} PARENT_SCOPE)
endfunction()

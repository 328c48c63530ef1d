# Run with cmake -P at build time: writes OUTPUT, a C++ source that defines, for every NAME in
# NAMES (separated by commas), the constant Qor::Sievelet::KernelTexts::NAME holding the bytes of SOURCE_DIR/NAME.kern
# and a terminating NUL. The bytes are written as numbers, so any text embeds unchanged.
set(body "// Generated from the kernel texts of framework/sievelet/kernels; do not edit.\n")
string(APPEND body "#include \"framework/sievelet/kernels/KernelTexts.h\"\n\nnamespace Qor::Sievelet::KernelTexts {\n\nnamespace {\n")
set(pointers "")
string(REPLACE "," ";" NAMES "${NAMES}")
foreach(name IN LISTS NAMES)
  file(READ "${SOURCE_DIR}/${name}.kern" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
  string(APPEND body "const char k_${name}[] = {\n${bytes}0x00};\n")
  string(APPEND pointers "const char* const ${name} = k_${name};\n")
endforeach()
string(APPEND body "\n}  // namespace\n\n${pointers}\n}  // namespace Qor::Sievelet::KernelTexts\n")
file(WRITE "${OUTPUT}.tmp" "${body}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")

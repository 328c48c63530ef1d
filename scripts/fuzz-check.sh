#!/usr/bin/env bash
# A quick check that the fuzz configuration (clang, AddressSanitizer and UndefinedBehaviorSanitizer,
# libFuzzer) still builds, for every check run: it configures that tree, has clang accept the
# options of every compile command in it (an option only GCC knows stops clang), then compiles a
# few small fuzz targets and replays their kept inputs. scripts/fuzz-replay.sh builds and replays
# all of them.
#   scripts/fuzz-check.sh [build-folder]      (default: build-fuzz, the tree fuzz-replay.sh uses)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-fuzz}
jobs=$(nproc)
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
# Small targets over small libraries, among them one library of the image framework's outside
# layer and one of the platform layer.
targets=(platform_registry_fuzzer kerrel_message_fuzzer tlvokov_content_fuzzer pingcourier_read_data_fuzzer)

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKF_BUILD_FUZZERS=ON -DKF_BUILD_TESTS=OFF -DKF_BUILD_BENCHMARKS=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DSUITE_WARNINGS_AS_ERRORS=ON >/dev/null

# Every distinct set of options (include folders and definitions aside) of the tree's compile
# commands, given to clang on an empty source.
python3 - "$build/compile_commands.json" <<'EOF'
import json, shlex, subprocess, sys

seen = {}
for entry in json.load(open(sys.argv[1])):
    words = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    while words and words[0].endswith("ccache"):
        words = words[1:]
    compiler, rest = words[0], words[1:]
    options, skip = [], False
    for word in rest:
        if skip:
            skip = False
        elif word in ("-o", "-c", "-MT", "-MF", "-I", "-D", "-isystem"):
            skip = True  # the option and its argument
        elif word == "-MD" or word.startswith(("-I", "-D", "-isystem")) or word == entry["file"]:
            pass
        else:
            options.append(word)
    language = "c" if entry["file"].endswith(".c") else "c++"
    seen.setdefault((compiler, language, tuple(options)), entry["file"])

failed = 0
for (compiler, language, options), example in sorted(seen.items()):
    run = subprocess.run([compiler, *options, "-x", language, "-fsyntax-only", "-"], input="", text=True,
                         capture_output=True)
    if run.returncode != 0:
        failed += 1
        print(f"fuzz configuration: {compiler} refuses the options of {example}:\n{run.stderr}", file=sys.stderr)
sys.exit(1 if failed else 0)
EOF

cmake --build "$build" --parallel "$jobs" --target "${targets[@]}"
cd "$build"
regex=$(IFS='|'; echo "^(${targets[*]})\\.replay\$")
ctest --output-on-failure --parallel "$jobs" --label-regex fuzz-replay --tests-regex "$regex" --timeout 600

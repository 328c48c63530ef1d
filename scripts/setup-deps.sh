#!/usr/bin/env bash
# Installs every build and test dependency of the suite from Debian's packages.
# Idempotent: when everything is already present it only checks and returns.
set -euo pipefail

packages=(
  # toolchain and build
  g++ cmake ninja-build ccache pkg-config
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev zip unzip python3
  # the fuzz configuration: clang with libFuzzer and the sanitizers' run-time libraries, and
  # llvm-symbolizer, which turns the addresses of a sanitizer's report into file and line
  clang libclang-rt-14-dev llvm
  # parser generators
  bison flex
  # general libraries
  libboost-dev libboost-thread-dev libboost-filesystem-dev libboost-system-dev
  libboost-date-time-dev libboost-program-options-dev
  libtbb-dev libsqlite3-dev sqlite3 libexpat1-dev zlib1g-dev libtinyxml-dev librapidxml-dev
  liblapack-dev libopenblas-dev libssl-dev uuid-dev
  # POSIX ACLs read and given by the clip importer's whole-file saves
  libacl1-dev
  # the aligner's own LAPACK and BLAS: the reference static archives (liblapack-dev's and this);
  # its tests run the aligner's program under valgrind
  libblas-dev valgrind
  # headless OpenGL (Mesa surfaceless EGL, llvmpipe) and OpenCL (ICD loader + pocl)
  libegl-dev libegl-mesa0 libgl-dev libgl1-mesa-dri libepoxy-dev
  ocl-icd-opencl-dev opencl-headers pocl-opencl-icd
  # codecs, instruction encoding, vector math
  libopenjp2-7-dev libzydis-dev libsleef-dev
  # benchmarks: the peer the JIT's bilinear sampler routines are timed beside; the aligner's
  # tests: a host's own thread pool (cv::parallel_for_)
  libopencv-dev
  # benchmarks only: Halide 14, the peer the per-pixel CPU runtime is timed beside
  libhalide14-0-dev
  # benchmarks only: opj_decompress, the peer a full-size software frame decode is timed beside
  libopenjp2-tools
  # the aligner's tests and benchmark: a real photograph (graf1.png) and a PNG reader
  opencv-doc libpng-dev
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "setup: installing ${missing[*]}"
sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"

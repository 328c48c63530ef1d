// The opcode numbers the per-instruction dispatches of the DAG builders name (names as in the
// shader-assembly dump: kAdd "add", kDerivRtx "deriv_rtx", kFtod "dtod", kPhase "phase").
#pragma once

#include <cstdint>

namespace WGFShaderCompiler::opcode {

// Gives the instruction opcodes names with fixed numeric values, for use in the builders'
// dispatches. The enum is unscoped with int32_t beneath it, so a name compares with a raw opcode
// number or serves as a case label without a cast, while the enclosing namespace keeps the short
// names apart. These numbers are not the node kinds tested in CDAGBuilderScalarValues.cpp: there 4
// to 6 are register loads, here they are kCall, kCallc and kCase.
enum Opcode : int32_t {
    kAdd = 0, kAnd = 1, kBreak = 2, kBreakc = 3, kCall = 4, kCallc = 5, kCase = 6, kContinue = 7,
    kContinuec = 8, kCut = 9, kDefault = 10, kDerivRtx = 11, kDerivRty = 12, kDiscard = 13, kDiv = 14,
    kDp2 = 15, kDp3 = 16, kDp4 = 17, kElse = 18, kEmit = 19, kEmitThenCut = 20, kEndif = 21,
    kEndloop = 22, kEndswitch = 23, kEq = 24, kExp = 25, kFrc = 26, kFtoi = 27, kFtou = 28, kGe = 29,
    kIadd = 30, kIf = 31, kIeq = 32, kIge = 33, kIlt = 34, kImad = 35, kImax = 36, kImin = 37,
    kImul = 38, kIne = 39, kIneg = 40, kIshl = 41, kIshr = 42, kItof = 43, kLabel = 44, kLd = 45,
    kLd2dms = 46, kLog = 47, kLoop = 48, kLt = 49, kMad = 50, kMin = 51, kMax = 52,
    kDclImmediateConstantBuffer = 53, kMov = 54, kMovc = 55, kMul = 56, kNe = 57, kNop = 58, kNot = 59,
    kOr = 60, kResinfo = 61, kRet = 62, kRetc = 63, kRoundNe = 64, kRoundNi = 65, kRoundPi = 66,
    kRoundZ = 67, kRsq = 68, kSample = 69, kSampleC = 70, kSampleCLz = 71, kSampleL = 72,
    kSampleD = 73, kSampleB = 74, kSampleNearest = 75, kSampleLinear = 76, kSqrt = 77, kSwitch = 78,
    kSincos = 79, kUdiv = 80, kUlt = 81, kUge = 82, kUmul = 83, kUmad = 84, kUmax = 85, kUmin = 86,
    kUshr = 87, kUtof = 88, kXor = 89, kDclResource = 90, kDclConstantBuffer = 91, kDclSampler = 92,
    kDclIndexRange = 93, kDclOutputTopology = 94, kDclInputPrimitive = 95,
    kDclMaxOutputVertexCount = 96, kDclInput = 97, kDclInputSgv = 98, kDclInputSiv = 99,
    // The sequence has holes from here on, for example 100 to 102 and 104, so each name needs its
    // explicit value; relying on automatic numbering would shift the names that follow.
    kDclOutput = 103, kDclOutputSiv = 105, kDclTemps = 106, kDclIndexableTemp = 107, kGather4 = 111,
    kSamplepos = 112, kSampleinfo = 113, kBufinfo = 123, kDerivRtxCoarse = 124, kDerivRtyCoarse = 126,
    kGather4C = 128, kGather4Po = 129, kGather4PoC = 130, kRcp = 131, kF32tof16 = 132, kF16tof32 = 133,
    kUaddc = 134, kUsubb = 135, kCountbits = 136, kFirstbitHi = 137, kFirstbitLo = 138,
    kFirstbitShi = 139, kUbfe = 140, kIbfe = 141, kBfi = 142, kBfrev = 143, kSwapc = 144,
    kLdUavTyped = 165, kStoreUavTyped = 166, kLdRaw = 167, kStoreRaw = 168, kLdStructured = 169,
    kStoreStructured = 170, kAtomicAnd = 171, kAtomicCmpStore = 174, kAtomicUmin = 179,
    kImmAtomicAlloc = 180, kImmAtomicConsume = 181, kImmAtomicIadd = 182, kImmAtomicCmpExch = 187,
    // The double operations do not form one range: 193 to 204 are followed by other operations
    // such as kIdiv at 209, and more doubles start at 219. A test from kDadd to kDlog10 would
    // wrongly take in kPow.
    kImmAtomicUmin = 191, kSync = 192, kDadd = 193, kDmax = 194, kDmin = 195, kDmul = 196, kDeq = 197,
    kDge = 198, kDlt = 199, kDne = 200, kDmov = 201, kDmovc = 202, kDtof = 203, kFtod = 204,
    kIdiv = 209, kLog10 = 210, kPow = 211, kTan = 212, kAsin = 213, kAcos = 214, kAtan = 215,
    kAtan2 = 216, kExceptc = 217, kLdRawTransposed = 218, kDdiv = 219, kDdp2 = 220, kDfrc = 221,
    kDroundNe = 222, kDroundNi = 223, kDroundPi = 224, kDroundZ = 225, kDsqrt = 226, kDrsq = 227,
    kDexp = 228, kDlog = 229, kDlog10 = 230, kDsincos = 231, kDpow = 232, kDtan = 233, kDasin = 234,
    kDacos = 235, kDatan = 236, kDldRawTransposed = 237, kPhase = 238,
};

}  // namespace WGFShaderCompiler::opcode

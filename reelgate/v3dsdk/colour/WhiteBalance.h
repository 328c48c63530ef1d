// White balance as colour temperature (Kelvin) and tint: conversion to and from CIE XYZ,
// Bradford adaptation, and the sensor calibrations that give the camera-to-XYZ matrix and the
// white-balance gains of each decode-type value.
#pragma once

#include <cstdint>

#include "reelgate/v3dsdk/colour/ColourMatrix.h"

namespace V3DSDK {

// One sensor's calibration: gains and camera-to-XYZ matrices measured under three
// illuminants, and the illuminants' white points in XYZ.
struct SensorCalibration {
    Vector3 gains[3];
    Matrix3 matrix[3];
    Vector3 white[3];
};

// The calibration of decode-type value 0 to 7; null for any other.
const SensorCalibration* CalibrationRecord(int32_t decodeType);

// The camera matrix of every pipeline version but 3.
extern const Matrix3 kDefaultCameraToXYZ;

float KelvinToMired(float kelvin);  // −1 when kelvin ≤ 0
float MiredToKelvin(float mired);
void XYZToChromaticity(float X, float Y, float Z, float& x, float& y);
// The white of (kelvin, tint) with Y = 1. Temperatures outside the isotemperature table
// (below 1666.67 K) are taken at the table's end.
void KelvinTintToXYZ(Vector3& out, float kelvin, float tint);
// Robertson's method; returns the mired. A colour beyond the table gives 6502 K, tint −2.3.
float XYZToKelvinTint(float X, float Y, float Z, float& kelvin, float& tint);
void BradfordAdaptation(Matrix3& out, const Vector3& sourceWhite, const Vector3& destinationWhite);
void CameraToXYZ(Matrix3& out, int32_t decodeType, int32_t pipelineVersion, float kelvin, float tint);
void XYZToCamera(Matrix3& out, int32_t decodeType, int32_t pipelineVersion, float kelvin, float tint);
// A diagonal gain matrix.
void DefaultWhiteBalance(Matrix3& out, int32_t ignored, int32_t decodeType, int32_t pipelineVersion,
                         float kelvin, float tint);
// Matrix and gains interpolated by colour temperature; false unless the pipeline version is 3
// and the decode-type value 0 to 7.
bool CalibrationFor(int32_t decodeType, int32_t pipelineVersion, float kelvin, float ignored,
                    Matrix3& matrix, Vector3& gains);
void CameraRgbToKelvinTint(float r, float g, float b, float& kelvin, float& tint, int32_t ignored,
                           int32_t decodeType, int32_t pipelineVersion);
// Kelvin and tint of matrix × (gains ⊙ rgb); returns the mired, −1 when the Kelvin is not
// positive.
float KelvinTintOfGains(float r, float g, float b, const Vector3& gains, const Matrix3& matrix,
                        float& kelvin, float& tint);
void TransformToKelvinTint(const Vector3& v, const Matrix3& m, float& kelvin, float& tint);
// Re-expresses a Kelvin and tint recorded under the older camera calibration; 3200 K and 5600 K
// (±1) stay as they are.
void ConvertLegacyWhiteBalance(float& kelvin, float& tint, int32_t decodeType);
void RaiseToAtLeast(Vector3& v, float x);

// (o − e / 2) / (1 − e), limited to 0..1: holds each end of a blend for e / 2 of the interval.
float Ease(float o, float e);

}  // namespace V3DSDK

#pragma once
// Identifiers of Vantrel.exe's resources, shared by the resource script and
// the code (the resource compiler reads #define only).
#define IDI_VANTREL 1

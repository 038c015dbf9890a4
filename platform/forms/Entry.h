// SPDX-License-Identifier: MIT
#pragma once

// The system's entry, with the four arguments of a desktop GUI entry. The
// platform's main() brings up Qt and Application, calls it and exits with
// its result.
using HINSTANCE = void*;
using LPSTR = char*;
#define WINAPI

enum { SW_SHOWDEFAULT = 10 };

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nCmdShow);

#pragma once
// The demonstration netlist of the simulation page: a common-source stage with an RC load,
// with an operating point, an AC sweep and a DC sweep. Shared by tests and benchmarks.

inline constexpr const char* kDemoNetlist =
    "* Veltrane 演示网表：单级共源放大器 + RC 低通\n"
    "VDD vdd 0 dc 1.8\n"
    "VIN in 0 dc 0.9 ac 1\n"
    "RD vdd out 4k\n"
    "M1 out in 0 0 nmos W=10u L=1u\n"
    "CL out 0 500f\n"
    ".model nmos nmos level=1 vto=0.5 kp=200u lambda=0.05\n"
    ".op\n"
    ".ac dec 20 10 1g\n"
    ".dc VIN 0 1.8 0.1\n"
    ".end";

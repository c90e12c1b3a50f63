// The one switch for the processor's optional instruction sets.
//
// Build time: the CMake option GRP2BMP_SIMD (default ON) defines
// GRP2BMP_SIMD=1 for every target. With it OFF, no fast path that needs more
// than plain C++ is compiled at all: no intrinsics, no target attributes.
//   GRP_SIMD_AVX2  the AVX2 builds of the LZ fast loop and of the DCT kernels
//                  are compiled (x86 with GCC or clang); run time picks them.
//   GRP_SIMD_SSE2  SSE2 code is compiled where the target always has it
//                  (x86-64's baseline), with no run-time choice.
// Run time: the processor is asked once (CPUID), and the environment
// variable GRP2BMP_SIMD=off turns every run-time choice to the scalar code.
// Tests and fuzzers that compare both use allowSimd().
#pragma once

#if defined(GRP2BMP_SIMD) && GRP2BMP_SIMD && (defined(__x86_64__) || defined(__i386__)) && \
    (defined(__GNUC__) || defined(__clang__))
#define GRP_SIMD_AVX2 1
#else
#define GRP_SIMD_AVX2 0
#endif

#if defined(GRP2BMP_SIMD) && GRP2BMP_SIMD && defined(__SSE2__)
#define GRP_SIMD_SSE2 1
#else
#define GRP_SIMD_SSE2 0
#endif

namespace grp {

// What the processor offers; all false where no AVX2 code is compiled.
struct CpuFeatures {
    bool avx2 = false;
    bool bmi1 = false;
    bool bmi2 = false;
    bool lzcnt = false;  // CPUID 0x80000001 ECX bit 5 (not every compiler's
                         // __builtin_cpu_supports knows it)
};

[[nodiscard]] const CpuFeatures& cpuFeatures();

// Whether the AVX2 kernels run (the DCT transform and colour conversion).
[[nodiscard]] bool useAvx2();
// Whether the AVX2 build of the LZ fast loop runs: AVX2 with BMI1, BMI2
// and LZCNT.
[[nodiscard]] bool useAvx2Bmi();

// Whether the run-time choices may take the fast paths: false when the
// environment holds GRP2BMP_SIMD=off (or 0), until allowSimd() is called.
[[nodiscard]] bool simdAllowed();
// false forces the scalar paths in this process; true lets the fast paths
// run wherever the processor has them, whatever the environment said.
void allowSimd(bool on);

}  // namespace grp

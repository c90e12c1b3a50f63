/*
 * Asks the processor for its features once and combines them with an on/off permission into one
 * cached Choice, which the query functions read. The environment variable is read only when that
 * Choice is first made. allowSimd replaces the Choice as a whole and leaves the detected features
 * as they were.
 */
#include "common/cpu_features.h"

#include <cctype>
#include <cstdlib>
#include <string_view>

#if GRP_SIMD_AVX2
#include <cpuid.h>
#endif

namespace grp {
namespace {

CpuFeatures detect() {
    CpuFeatures found;
#if GRP_SIMD_AVX2
    __builtin_cpu_init();
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // __get_cpuid returns 0 where the processor lacks this leaf, so ecx is tested only after
    // success: 0x20 >> 5 & 1 gives 1.
    found.lzcnt = __get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx) != 0 && (ecx >> 5 & 1u) != 0;
    found.avx2 = __builtin_cpu_supports("avx2") != 0;
    found.bmi1 = __builtin_cpu_supports("bmi") != 0;
    found.bmi2 = __builtin_cpu_supports("bmi2") != 0;
#endif
    return found;
}

// GRP2BMP_SIMD=off (any case) or 0 turns the fast paths off; anything else,
// or no variable, leaves them to the processor.
bool allowedByEnvironment() {
    const char* value = std::getenv("GRP2BMP_SIMD");
    if (value == nullptr) return true;
    const std::string_view v(value);
    if (v == "0") return false;
    // Guards v[0] to v[2] below; an empty value also ends here and counts as allowed.
    if (v.size() != 3) return true;
    const auto lower = [](char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    };
    return !(lower(v[0]) == 'o' && lower(v[1]) == 'f' && lower(v[2]) == 'f');
}

struct Choice {
    bool allowed;
    bool avx2;
    bool avx2Bmi;
};

Choice choose(bool allowed) {
    const CpuFeatures& f = cpuFeatures();
    return {allowed, allowed && f.avx2, allowed && f.avx2 && f.bmi1 && f.bmi2 && f.lzcnt};
}

Choice& choice() {
    static Choice current = choose(allowedByEnvironment());
    return current;
}

}  // namespace

const CpuFeatures& cpuFeatures() {
    static const CpuFeatures found = detect();
    return found;
}

bool useAvx2() { return choice().avx2; }
bool useAvx2Bmi() { return choice().avx2Bmi; }
bool simdAllowed() { return choice().allowed; }
void allowSimd(bool on) { choice() = choose(on); }

}  // namespace grp

#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/basesim/BaseModel.h"

namespace basesim {

// The faults a Base can be given at random (kv73-base-sim --random-faults), each
// with the result the terminal updater gives for it. The one table of them:
// docs/simulated-base.md copies it.
struct FaultKind {
    const char* name;     // the option without its dashes, values as letters: "refuse-page P:K"
    const char* outcome;  // the updater's result when the fault fires
    // Sets the fault in `faults` from two drawn numbers; its name with the values drawn.
    std::string (*apply)(uint64_t a, uint64_t b, BaseFaults& faults);
};
const std::vector<FaultKind>& RandomFaultKinds();

// Pages drawn for the faults that name one: 1 to this.
constexpr int kRandomFaultPages = 4;

struct DrawnFault {
    int kind = -1;             // into RandomFaultKinds(); -1: no fault
    std::string name = "none"; // as the command-line option would give it, without the dashes
    BaseFaults faults;
};
// The fault of Base `base` (from 1) under `seed`: the same for the same two, on any
// machine (std::mt19937_64 seeded with `seed`, four numbers a Base, no
// distribution objects). About half the Bases get none.
DrawnFault DrawFault(uint64_t seed, uint64_t base);

}  // namespace basesim

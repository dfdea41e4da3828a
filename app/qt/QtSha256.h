#pragma once
#include "ui/UpdateHistory.h"

// SHA-256 from Qt Core, which both Linux programs link already.
class QtSha256 final : public ISha256 {
public:
    std::string Hex(const std::string& bytes) override;
};

#pragma once
#include "ui/UpdateHistory.h"

// SHA-256 from Qt Core, which both Linux programs link already.
class QtSha256 final : public ISha256 {
public:
    std::unique_ptr<ISha256Digest> Begin() override;
};

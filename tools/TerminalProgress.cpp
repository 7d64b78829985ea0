#include "TerminalProgress.h"

#include <unistd.h>

#include <cstdio>

namespace wdctool {
namespace {

constexpr auto kEvery = std::chrono::milliseconds(250);

}  // namespace

TerminalProgress::TerminalProgress() : mShown(isatty(STDERR_FILENO) != 0) {}

TerminalProgress::~TerminalProgress() {
    if (mPrinted)
        std::fputs("\r\033[K", stderr);
}

void TerminalProgress::Update(const std::function<std::string()>& text) {
    if (!mShown)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now < mNext)
        return;
    mNext = now + kEvery;
    std::fprintf(stderr, "\r\033[K  %s", text().c_str());
    mPrinted = true;
}

std::string MegabytesOf(uint64_t done, uint64_t total) {
    char text[64];
    if (total > 0)
        std::snprintf(text, sizeof text, "%.1f of %.1f MB", done / 1e6, total / 1e6);
    else
        std::snprintf(text, sizeof text, "%.1f MB", done / 1e6);
    return text;
}

}  // namespace wdctool

// The worker's connect, stall and reply time-outs, taken from the environment. A
// server that stops answering ends a request at the stall time-out (60 s by
// default); an operator on a slow link may want longer, and the fault tests
// of whole runs want a dead server noticed in a second, not a minute. The
// settings go with the environment the desktop side starts the worker in.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/inet.h"

namespace qs::app {

// Milliseconds, written as plain decimal digits.
inline constexpr char kConnectTimeoutEnvironment[] = "QUIRESTACK_CONNECT_TIMEOUT_MS";
inline constexpr char kStallTimeoutEnvironment[] = "QUIRESTACK_STALL_TIMEOUT_MS";
inline constexpr char kReplyTimeoutEnvironment[] = "QUIRESTACK_REPLY_TIMEOUT_MS";
// A longer wait than an hour is a mistake in the setting, not a wish.
inline constexpr uint32_t kMaxTimeoutMs = 3600000;

// The number of milliseconds `text` spells: decimal digits only, from 1 to
// kMaxTimeoutMs; nothing otherwise.
std::optional<uint32_t> ParseTimeoutMs(const char* text);

// `defaults` with each of the three settings that is set and well formed in
// place of its default. A setting that is set but malformed is logged once
// ("Ignoring <name>: not a number of milliseconds from 1 to 3600000") and
// left at its default.
platform::InternetTimeouts TimeoutsFromEnvironment(const platform::InternetTimeouts& defaults);

// Applies TimeoutsFromEnvironment to the sessions opened from now on.
void ApplyInternetTimeoutSettings();

}  // namespace qs::app

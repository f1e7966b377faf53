// Making and changing the server's user accounts (the `adduser` and
// `passwd` commands), and reading a new password from the operator.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "server/auth/password_hash.h"
#include "server/store/store_factory.h"

namespace qs::server {

// Adds the user `name` with a hash of `password` to the store at `where`
// (its data folder created when missing). False with `error` set when the name
// is taken or invalid, the password is empty, or the store fails.
// A reader (`role`) reads the private books it is named on and publishes
// nothing.
bool AddServerUser(const QSStoreLocation& where, const std::string& name, const std::string& password,
                   std::string* error, uint32_t iterations = kDefaultPasswordIterations,
                   QSUserRole role = QSUserRole::kPublisher);
// Replaces the password of an existing user; the user's sessions end.
bool SetServerUserPassword(const QSStoreLocation& where, const std::string& name, const std::string& password,
                           std::string* error, uint32_t iterations = kDefaultPasswordIterations);

// Reads a new password: from a terminal, prompts twice on standard error
// with echo off and insists both agree; otherwise takes the first line of
// `in` (without its line end). False with `error` set when nothing usable
// was read.
bool ReadNewPassword(std::FILE* in, std::string* password, std::string* error);

// Overwrites the text's bytes before it is freed.
void WipeText(std::string* text);

}  // namespace qs::server

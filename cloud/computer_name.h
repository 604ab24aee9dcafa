#pragma once
// The computer's user-visible name, sent to the assistant service as "host": the pretty host
// name (PRETTY_HOSTNAME in /etc/machine-info), else the host name, else "Mac".

#include <filesystem>
#include <string>

std::string computerName();
// The same, reading the pretty name from `machineInfo` (for tests).
std::string computerName(const std::filesystem::path& machineInfo);

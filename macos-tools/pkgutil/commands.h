#pragma once

#include <string>

// Each command prints its result on stdout and returns the exit status; errors
// (thrown as exceptions) are reported by main.
namespace pkgutil {

// Queries of a package file.
int payload_files(const std::string& package);
int package_info(const std::string& package);
int package_info_plist(const std::string& package);
int extract_bom(const std::string& package);
int expand(const std::string& package, const std::string& directory);

// Queries of the receipts of installed packages.
int list_packages(const std::string& receipts, const std::string& pattern);
int receipt_info(const std::string& receipts, const std::string& volume, const std::string& id);
int receipt_info_plist(const std::string& receipts, const std::string& volume, const std::string& id);
int receipt_files(const std::string& receipts, const std::string& volume, const std::string& id);
int forget(const std::string& receipts, const std::string& volume, const std::string& id);

// Prints "No receipt for 'ID' found at 'VOLUME'." on stderr and returns 1.
int no_receipt(const std::string& id, const std::string& volume);

// Writes text to stdout and throws if stdout fails (a closed pipe, a full disk).
void print(const std::string& text);

} // namespace pkgutil

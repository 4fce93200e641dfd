// The launcher's texts for failed operating-system calls. Each is followed
// directly by the system's error text. Elsewhere the launcher passes the
// system's error text on alone.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace vantmoor::storage {

// Creating the data root at open.
inline constexpr std::string_view IO_CREATE_DATA_ROOT = "Cannot create launcher data directory: ";
// Examining a path component in the link guard.
inline constexpr std::string_view IO_INSPECT_PATH = "Cannot inspect launcher path: ";
// Creating the parent folder of an atomic write.
inline constexpr std::string_view IO_CREATE_DIRECTORY = "Cannot create launcher directory: ";
// Creating the temporary file of an atomic write.
inline constexpr std::string_view IO_WRITE_STATE = "Cannot write launcher state: ";
// Writing or syncing the temporary file of an atomic write.
inline constexpr std::string_view IO_PERSIST_STATE = "Cannot persist launcher state: ";
// Renaming the temporary file onto its target.
inline constexpr std::string_view IO_COMMIT_STATE = "Cannot commit launcher state: ";
// Creating a game's versions and data folders in the install pipeline.
inline constexpr std::string_view IO_CREATE_GAME_DIRECTORIES = "Cannot create game directories: ";
// Asking for the free space of the data root's volume.
inline constexpr std::string_view IO_CHECK_FREE_SPACE = "Cannot check free disk space: ";
// Moving the staging folder to its version folder.
inline constexpr std::string_view IO_FINALIZE_VERSION = "Cannot finalize the new version: ";
// Deleting a staging folder.
inline constexpr std::string_view IO_CLEAR_STAGING = "Cannot clear interrupted staging files: ";
// Building the HTTP client of the package download.
inline constexpr std::string_view IO_CREATE_DOWNLOAD_CLIENT = "Cannot create download client: ";
// Writing to the partial package file.
inline constexpr std::string_view IO_WRITE_DOWNLOAD = "Cannot write download: ";
// Opening a file to hash it.
inline constexpr std::string_view IO_READ_FILE = "Cannot read file: ";
// Reading a file while hashing it.
inline constexpr std::string_view IO_VERIFY_FILE = "Cannot verify file: ";
// Moving a damaged version aside during a repair.
inline constexpr std::string_view IO_SET_ASIDE_DAMAGED = "Cannot set aside damaged version: ";
// Moving the repaired copy into place.
inline constexpr std::string_view IO_INSTALL_REPAIRED = "Cannot install repaired version: ";
// Completing or undoing an interrupted repair.
inline constexpr std::string_view IO_RECOVER_REPAIR = "Cannot recover interrupted repair: ";
// Moving the versions folder aside during an uninstallation.
inline constexpr std::string_view IO_SET_ASIDE_GAME_FILES = "Cannot set aside game files: ";
// Completing or undoing an interrupted uninstallation.
inline constexpr std::string_view IO_RESTORE_UNINSTALL = "Cannot restore interrupted uninstall: ";
// Starting the game process.
inline constexpr std::string_view IO_START_GAME = "Game could not start: ";

// One of the texts above followed by the system's error text of `failure`.
// A link met below the data root (kLinkRefused) is refused by the
// file-system layer with the link guard's own message, passed on unchanged.
inline Failure io_failure(std::string_view text, const Failure& failure) {
  if (failure.is_link_refused())
    return failure;
  std::string message(text);
  message += failure.message;
  return Failure{std::move(message)};
}

}  // namespace vantmoor::storage

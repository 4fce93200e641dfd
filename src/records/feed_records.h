// The records of the signed release feed. Plain values that own their
// contents; fields are declared in the order of their JSON array form, their
// missing-field check and their written form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantmoor::records {

struct Screenshot {
  std::string url;
  std::string alt;

  bool operator==(const Screenshot&) const = default;
};

struct Listing {
  bool earlyAccess = false;
  std::string description;
  std::optional<std::string> requirements;
  std::vector<Screenshot> screenshots;

  bool operator==(const Listing&) const = default;
};

// One file of a signed inventory.
struct ReleaseFile {
  std::string path;
  std::string sha256;
  std::uint64_t size = 0;

  bool operator==(const ReleaseFile&) const = default;
};

// A patch-based package description: read, stored, compared, never acted on.
struct AssemblyRecipe {
  std::string format;
  std::string baseArchiveUrl;
  std::string baseArchiveSha256;
  std::uint64_t baseArchiveSize = 0;
  std::string patchPath;
  std::vector<ReleaseFile> payloadFiles;
  std::vector<std::string> baseFiles;

  bool operator==(const AssemblyRecipe&) const = default;
};

// One approved release of one game.
struct Release {
  std::string id;
  std::string title;
  std::string version;
  std::string protocol;
  std::string archiveUrl;
  std::string archiveSha256;
  std::uint64_t archiveSize = 0;
  std::uint64_t unpackedSize = 0;
  std::string executable;
  std::vector<ReleaseFile> files;
  std::string changelog;
  std::string adapter;
  std::optional<Listing> listing;
  bool localOnly = false;
  std::optional<AssemblyRecipe> assemblyRecipe;

  bool operator==(const Release&) const = default;
};

struct JoinPreset {
  std::string serverName;
  std::string serverHost;
  std::uint16_t serverPort = 0;
  std::string networkMode;

  bool operator==(const JoinPreset&) const = default;
};

// The decoded payload of an Envelope: one channel's signed catalog.
struct Manifest {
  std::uint32_t schema = 0;
  std::string channel;
  std::uint64_t sequence = 0;
  std::string publishedAt;
  std::string expiresAt;
  std::vector<Release> games;
  std::optional<JoinPreset> joinPreset;

  bool operator==(const Manifest&) const = default;
};

// The signed feed document: both fields standard Base64.
struct Envelope {
  std::string payload;
  std::string signature;

  bool operator==(const Envelope&) const = default;
};

}  // namespace vantmoor::records

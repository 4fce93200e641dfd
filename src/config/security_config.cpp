/*
 * Composes the launcher's content security policy and extends it with the hashes of an embedded
 * page. The configuration stores the policy as one text; the per-page step flattens either form to
 * text, splits it into directives, appends hashes to the script and style ones and joins them
 * again. It only reads the stored configuration, so one page's hashes never reach another's
 * policy.
 */
#include "config/security_config.h"

#include "build_config.h"

namespace vantmoor::config {
namespace {

// Splits a policy text into its directives: "; " separated, each a name and
// its sources.
std::vector<std::string> split_directives(std::string_view policy) {
  std::vector<std::string> directives;
  std::size_t start = 0;
  // The bound includes the size itself: after the trailing ';' of "a;", start is 2, the empty
  // piece is dropped, and start becomes 3, which ends the loop.
  while (start <= policy.size()) {
    std::size_t end = policy.find(';', start);
    if (end == std::string_view::npos)
      end = policy.size();
    std::string_view directive = policy.substr(start, end - start);
    while (!directive.empty() && directive.front() == ' ')
      directive.remove_prefix(1);
    while (!directive.empty() && directive.back() == ' ')
      directive.remove_suffix(1);
    if (!directive.empty())
      directives.emplace_back(directive);
    start = end + 1;
  }
  return directives;
}

std::string_view directive_name(std::string_view directive) {
  return directive.substr(0, directive.find(' '));
}

bool may_rewrite(const PolicyRewriting& rewriting, std::string_view directive) {
  // The flag is a disabling switch, so true means no directive may be changed.
  if (const bool* all_off = std::get_if<bool>(&rewriting))
    return !*all_off;
  for (const std::string& kept : std::get<std::vector<std::string>>(rewriting)) {
    if (kept == directive)
      return false;
  }
  return true;
}

std::string policy_text(const ContentSecurityPolicy& policy) {
  if (const std::string* text = std::get_if<std::string>(&policy))
    return *text;
  std::string text;
  // The map iterates in name order, so the text comes out sorted by directive; one without sources
  // yields its bare name.
  for (const auto& [name, sources] : std::get<1>(policy)) {
    if (!text.empty())
      text += "; ";
    text += name;
    for (const std::string& source : sources)
      text += " " + source;
  }
  return text;
}

}  // namespace

std::string content_security_policy(std::string_view distribution_host) {
  // The closing slash makes the source match everything below /media/; without it CSP would match
  // that exact path only.
  const std::string media = "https://" + std::string(distribution_host) + "/media/";
  return "default-src 'self'; img-src 'self' " + media +
         "; style-src 'self' 'unsafe-inline'; connect-src ipc: " +
         std::string(IPC_FALLBACK_ORIGIN) +
         "; script-src 'self'; base-uri 'none'; object-src 'none'; form-action 'none'";
}

std::string content_security_policy() {
  return content_security_policy(build::kDistributionHost);
}

SecurityConfig build_security_config() {
  SecurityConfig security;
  security.csp = ContentSecurityPolicy(content_security_policy());
  return security;
}

std::optional<std::string> page_content_security_policy(const SecurityConfig& security,
                                                        std::span<const CspHashEntry> hashes) {
  if (!security.csp)
    return std::nullopt;
  std::vector<std::string> directives = split_directives(policy_text(*security.csp));
  for (std::string& directive : directives) {
    const std::string name(directive_name(directive));
    CspHashKind kind;
    if (name == "script-src")
      kind = CspHashKind::kScript;
    else if (name == "style-src")
      kind = CspHashKind::kStyle;
    else
      continue;
    if (!may_rewrite(security.dangerous_disable_asset_csp_modification, name))
      continue;
    // Only hashes of the matching kind are appended, after the existing sources. A policy without
    // script-src or style-src does not gain one here.
    for (const CspHashEntry& hash : hashes) {
      if (hash.kind == kind)
        directive += " " + std::string(hash.source);
    }
  }
  std::string out;
  for (const std::string& directive : directives) {
    if (!out.empty())
      out += "; ";
    out += directive;
  }
  return out;
}

}  // namespace vantmoor::config

// The relay's tool catalog and the mapping of relay method names onto the
// tool operations.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/blocking.h"
#include "core/result.h"
#include "json/json.h"

namespace qav {

struct Server;

struct CatalogEntry {
  std::string name;
  std::string description;
  json::Value inputSchema;
  json::Value annotations;

  static constexpr auto jsonFields =
      std::make_tuple(json::field("name", &CatalogEntry::name),
                      json::field("description", &CatalogEntry::description),
                      json::field("inputSchema", &CatalogEntry::inputSchema),
                      json::field("annotations", &CatalogEntry::annotations));
};

// Four entries, seven while Docker actions are enabled.
std::vector<CatalogEntry> toolCatalog(const Server& service);

// Runs the tool behind a relay method; "unsupported NAS tool" for any other.
Result<json::Value> execute(const Server& service, std::string_view method,
                            std::string_view params);

// The pool a method's tool call runs on; none for calls quick enough to run inline.
std::optional<Pool> toolPool(std::string_view method);

}  // namespace qav

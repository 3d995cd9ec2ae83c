#pragma once
// The JSON forms of the workspace: read from text (workspace.json, a pasted project) or from a
// value (a page's argument), and the exact pretty form written to disk.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "src/store/store.h"

namespace vt::store {

// A view value may nest this many levels: the file starts it at the seventh level, and the
// reader stops at 127.
inline constexpr int kMaxViewDepth = 121;

// Reads workspace.json text. Errors are the reader's messages with " at line {} column {}".
Result<Workspace> parse_workspace(std::string_view text);

// Reads a workspace from a JSON value (object or positional array). Errors have no position.
Result<Workspace> workspace_from_value(const nlohmann::json& value);

// The workspace as the pages see it: {"libraries": [{"name", "cells": [{"name", "views"}]}]}.
nlohmann::json workspace_to_json(const Workspace& workspace);

// The exact text of workspace.json (and of the project export file).
std::string workspace_to_pretty_json(const Workspace& workspace);

// Nesting depth of a JSON value: 0 for a scalar, 1 for an empty or flat container, and so on.
int json_depth(const nlohmann::json& value);

// The error text when some view of `workspace` nests deeper than a saved file could read back.
Status check_view_depths(const Workspace& workspace);
Status check_view_depth(const nlohmann::json& view);

// Writes the workspace to `{data_dir}/workspace.json` atomically. Error:
// "保存工程失败: {system text}". The caller holds the store lock.
Status save_workspace_file(Store& store);

}  // namespace vt::store

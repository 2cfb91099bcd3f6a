/* An example agent extension: the made-up coding agent "Demo". Its program `demo` answers a prompt
 * read on standard input when run as `demo --print`; its skills live in ~/.demo/skills; the folders of
 * the projects it was used in are listed, one a line, in ~/.demo/projects. Demo has no subagents. */
#include <string.h>

#include "orvane_agent.h"

#define SKILLS_ROOT ".demo/skills"

/* A text as a JSON string literal, for "%s". */
static const char* quoted(orvane_text text) { return orvane_json_quote(text).data; }

/* The absolute "home" of an input, or absent. */
static orvane_text home_of(orvane_text input) {
  const orvane_text home = orvane_json_text(input, "home");
  return orvane_path_is_absolute(home) ? home : (orvane_text){0};
}

/* --- who Demo is -------------------------------------------------------------------------------- */

/* Each of these must equal the manifest's `agent_id`, `cli_program` and `skill_root`. */
orvane_text agent_identity(void) {
  return orvane_text_of("{\"agentId\":\"demo\",\"cli\":\"demo\",\"displayName\":\"Demo\",\"order\":50,"
                        "\"skillsRoot\":\"" SKILLS_ROOT "\"}");
}

/* The program's names on PATH; the first is `cli_program`. */
orvane_text agent_cli_candidates(void) { return orvane_text_of("[\"demo\"]"); }

/* --- skills ------------------------------------------------------------------------------------- */

/* Where the link of one library skill goes: ~/.demo/skills/<name>. */
orvane_result agent_skill_target(orvane_text input) {
  const orvane_text home = orvane_json_text(input, "home");
  const orvane_text name = orvane_json_text(input, "skillName");
  const orvane_text artifact = orvane_json_text(input, "artifactPath");
  if (!home.data || !name.data || !artifact.data) return orvane_error("invalid_arguments");
  if (!orvane_path_is_absolute(home) || !orvane_path_is_absolute(artifact)) return orvane_error("invalid_path");
  if (!orvane_is_plain_name(name)) return orvane_error("unsafe_skill_name");
  const orvane_text root = orvane_path_join(home, orvane_text_of(SKILLS_ROOT));
  return orvane_ok(orvane_format("{\"agent_id\":\"demo\",\"create_root\":true,\"entry_path\":%s,\"home_path\":%s,"
                                 "\"root_path\":%s,\"target_path\":%s}",
                                 quoted(orvane_path_join(root, name)), quoted(home), quoted(root), quoted(artifact)));
}

/* The folders in which Demo keeps skills of its own: here only ~/.demo/skills. */
orvane_result agent_skill_sources(orvane_text input) {
  const orvane_text home = home_of(input);
  if (!home.data) return orvane_error("invalid_path");
  const orvane_text root = orvane_path_join(home, orvane_text_of(SKILLS_ROOT));
  return orvane_ok(orvane_format("[{\"agentId\":\"demo\",\"filter\":\"agent_user\",\"kind\":\"user\",\"name\":\"Demo\","
                                 "\"root\":%s,\"skillsPrefix\":\"skills/\"}]",
                                 quoted(root)));
}

/* --- projects ----------------------------------------------------------------------------------- */

/* The projects Demo was used in, from ~/.demo/projects (read with `history_files`). A missing file is
 * status "missing"; the host keeps only absolute paths of folders that exist. */
orvane_result agent_locate_history(orvane_text input) {
  const orvane_text home = home_of(input);
  if (!home.data) return orvane_error("invalid_path");
  const char* status = "available";
  orvane_builder projects = {0};
  orvane_add(&projects, "[");
  const orvane_result file = orvane_read_file(orvane_path_join(home, orvane_text_of(".demo/projects")));
  if (!file.ok) {
    status = orvane_text_equals(orvane_path_kind(orvane_path_join(home, orvane_text_of(".demo/projects"))), "file")
                 ? "unreadable"
                 : "missing";
  }
  for (size_t start = 0; file.ok && start < file.value.length;) {
    const char* newline = memchr(file.value.data + start, '\n', file.value.length - start);
    const size_t end = newline ? (size_t)(newline - file.value.data) : file.value.length;
    const orvane_text line = {file.value.data + start, end - start};
    if (orvane_path_is_absolute(line)) {
      if (projects.length > 1) orvane_add(&projects, ",");
      orvane_add_json_string(&projects, line);
    }
    start = end + 1;
  }
  orvane_add(&projects, "]");
  return orvane_ok(orvane_format("{\"capability\":{\"id\":\"demo\",\"name\":\"Demo\"},\"projects\":%s,\"status\":\"%s\"}",
                                 orvane_built(&projects).data, status));
}

/* --- subagents: Demo has none ------------------------------------------------------------------- */

orvane_text agent_subagent_capability(void) {
  return orvane_text_of("{\"emptyPromptMinimumVersion\":null,\"mechanism\":\"\",\"reload\":\"\",\"supported\":false}");
}

orvane_result agent_subagent_plan(orvane_text input) {
  (void)input;
  return orvane_error("subagent_unsupported");
}

/* --- running `demo` to write a description ------------------------------------------------------ */

orvane_text agent_invocation_descriptor(void) {
  return orvane_text_of("{\"agentId\":\"demo\",\"available\":true,\"displayName\":\"Demo\","
                        "\"supportedOutputFormats\":[\"text\"]}");
}

/* `demo --help` must mention --print. */
orvane_text agent_invocation_compatibility(void) {
  return orvane_text_of("{\"optionalProbeFragments\":[],\"probeArguments\":[\"--help\"],"
                        "\"requiredProbeFragments\":[\"--print\"]}");
}

/* Flags that only the extension passes. */
orvane_text agent_reserved_arguments(void) { return orvane_text_of("[\"--print\"]"); }

/* Demo needs no safety probe. */
orvane_result agent_safety_probe(orvane_text input) {
  (void)input;
  return orvane_ok(orvane_text_of("null"));
}

orvane_result agent_verify_safety_probe(orvane_text input) {
  (void)input;
  return orvane_ok(orvane_text_of("true"));
}

/* `demo --print` and the user's arguments, in the workspace, with the prompt on standard input. */
orvane_result agent_invocation_plan(orvane_text input) {
  const orvane_text executable = orvane_json_text(input, "executable");
  const orvane_text workspace = orvane_json_text(input, "workspace");
  const orvane_text prompt = orvane_json_text(input, "prompt");
  if (!orvane_path_is_absolute(executable) || !orvane_path_is_absolute(workspace) || !prompt.data) {
    return orvane_error("invalid_arguments");
  }
  orvane_builder arguments = {0};
  orvane_add(&arguments, "[\"--print\"");
  const orvane_text given = orvane_json_member(input, "arguments");
  for (size_t index = 0;; ++index) {
    const orvane_text argument = orvane_json_item(given, index);
    if (!argument.data) break;
    const orvane_text flag = orvane_json_text(argument, "flag");
    const orvane_text value = orvane_json_text(argument, "value");
    if (!flag.data) return orvane_error("invalid_arguments");
    orvane_add(&arguments, ",");
    orvane_add_json_string(&arguments, flag);
    if (value.data) {
      orvane_add(&arguments, ",");
      orvane_add_json_string(&arguments, value);
    }
  }
  orvane_add(&arguments, "]");
  return orvane_ok(orvane_format("{\"arguments\":%s,\"currentDirectory\":%s,\"environment\":[],\"files\":[],"
                                 "\"program\":%s,\"removedEnvironment\":[],\"stdin\":%s}",
                                 orvane_built(&arguments).data, quoted(workspace), quoted(executable), quoted(prompt)));
}

/* The answer is what `demo --print` wrote, trimmed. */
orvane_result agent_parse_result(orvane_text input) {
  if (!orvane_json_is(orvane_json_member(input, "success"), "true")) return orvane_error("agent_failed");
  orvane_text text = orvane_json_bytes(orvane_json_member(input, "stdout"));
  if (!text.data || !orvane_is_utf8(text)) return orvane_error("invalid_output");
  while (text.length > 0 && strchr(" \t\r\n", text.data[0])) ++text.data, --text.length;
  while (text.length > 0 && strchr(" \t\r\n", text.data[text.length - 1])) --text.length;
  if (text.length == 0) return orvane_error("invalid_output");
  orvane_text request = orvane_json_member(input, "requestId");
  if (!request.data) request = orvane_text_of("null");
  return orvane_ok(orvane_format("{\"agentId\":\"demo\",\"diagnosticCode\":null,\"requestId\":%.*s,\"text\":%s}",
                                 (int)request.length, request.data, quoted(text)));
}

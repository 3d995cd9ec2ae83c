/*
 * Maps each error kind to a name and a text template in one compile-time table, and fills the
 * template with string arguments. The enum's order ties the parts together: a kind's number is its
 * row's index, and a static_assert walks the rows to prove that each sits at its own kind. Forming
 * a text looks up the row, then replaces each "{}" from left to right. Callers therefore pass
 * arguments in the order of the placeholders, already turned into strings.
 */
#pragma once
// What an error means apart from its words: every error's kind, and the one table its text is
// formed from. A kind's text changes here and nowhere else; callers and pages act on the kind.
// A text that comes from outside (the system, the account server, a module) is the argument of
// a "{}" row.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vt {

// No enumerator sets a value, so they count up from 0 and serve directly as indexes into
// kErrKinds. Inserting or moving one in the middle needs the same change in the table, or the
// static_assert below stops the build.
enum class ErrKind {
  // The template is a bare "{}", so the one argument becomes the whole text.
  plain,
  // Takes no argument: the 24 hours are written into the text, so a change of that period needs a
  // change of the row too.
  session_expired,
  // Takes one argument, shown in brackets after the fixed words. Its row and that of
  // session_expired are the ones with `carried` set.
  session_invalid,
  // base: files, JSON, field checks
  system_error,
  // Two arguments, the name's size and then the limit, both in bytes rather than characters.
  file_name_too_long,
  // The second argument is the longest length allowed, which write_file_atomic's check gives as
  // PATH_MAX - 1.
  path_too_long,
  // Three arguments: the message, then line, then column.
  json_syntax,
  // The JSON value has the wrong type. The first argument describes what was found and the second
  // what was wanted: "invalid type: integer `5`, expected a string".
  json_invalid_type,
  // The type fits but the value does not, as when -1 is read as an unsigned number: "invalid
  // value: integer `-1`, expected u64".
  json_invalid_value,
  json_missing_field,
  // The first argument is the number of elements found, the second a phrase for what was expected.
  json_invalid_length,
  // An inclusive lower bound failed. Arguments are field, bound and received value; the value
  // equal to the bound would have passed.
  field_below,
  // The strict counterpart of field_below, with the same three arguments: here a value equal to
  // the bound is refused as well.
  field_not_above,
  // Five arguments: field, low end, high end, note and received value. The note may be empty but
  // must still be passed, or the value would slide into its placeholder.
  field_outside_span,
  // src/account: the account server and its transport
  credentials_refused,
  // The argument is the whole text, while server_rejected has fixed words and takes none.
  server_refused,
  server_rejected,
  server_key_malformed,
  captcha_failed,
  register_failed,
  login_failed,
  refresh_failed,
  reply_malformed,
  protocol_unsupported,
  authentication_failed,
  // Opens with the same words as request_failed but ends in a fixed reason, so it takes no
  // argument.
  http_client_failed,
  response_read_failed,
  request_failed,
  server_answer_odd,
  // The HTTP status comes first, then the detail.
  server_http_status,
  health_check_failed,
  // One server and its reason, as two arguments.
  server_unreachable,
  // Has a single placeholder for all the servers tried, so a list has to be joined into one string
  // before it is passed.
  servers_unreachable,
  envelope_nonce_malformed,
  envelope_ciphertext_malformed,
  envelope_tag_malformed,
  // One text covers both the nonce and the tag, so it does not tell which of them had the wrong
  // length.
  envelope_lengths_wrong,
  // src/store: the data folder
  view_too_deep,
  // The first argument names the item in the data folder, the second follows the colon at the end.
  lock_file_symlink,
  folder_busy,
  // The two placeholders touch, so any separator between the parts has to come with the arguments.
  data_file_not_saved,
  export_name_dots,
  exports_symlink,
  // src/state and src/commands: the commands
  invalid_args,
  not_signed_in,
  write_failed,
  layout_data_invalid,
  sweep_config_invalid,
  no_such_job,
  library_missing,
  cell_missing,
  library_name_empty,
  library_exists,
  // Worded apart from cell_exists: this text speaks of the target cell's name, the other of the
  // cell itself.
  target_cell_exists,
  export_failed,
  project_file_unreadable,
  open_folder_failed,
  cell_name_empty,
  cell_exists,
  project_data_invalid,
  // src/app and src/shell: dispatch, modules, the window and the server
  internal_error,
  // The same opening words as internal_error, for when there is no detail to add.
  internal_error_unknown,
  program_folder_unknown,
  module_not_loaded,
  // The text reads "X: no Y", so the module goes first and the missing entry second.
  module_entry_missing,
  module_cannot_load,
  account_module_missing,
  request_malformed,
  command_not_found,
  access_denied,
  script_failed,
  // Two arguments: what could not be read, then the reason.
  call_file_unreadable,
  token_not_made,
  port_missing,
  unknown_argument,
  port_invalid,
  answer_file_failed,
  post_only,
  get_only,
  body_too_large,
  length_required,
  // eda/netlist: the netlist parser
  netlist_line,
  // Wraps another message, its one argument, in a hint: the first line of a SPICE netlist is often
  // a title, and a leading * turns it into a comment.
  netlist_title_line,
  // The general form; the kinds for R/C/L, diodes, MOS and E/G sources below spell out the
  // operands instead.
  element_args_short,
  rlc_args_short,
  diode_args_short,
  mos_args_short,
  controlled_source_args_short,
  dc_args_short,
  ac_args_short,
  // Its text lists dec, oct and lin, so a further sweep mode would have to be added to the row.
  ac_mode_unknown,
  ac_points_invalid,
  tran_args_short,
  model_syntax,
  control_block_unsupported,
  analysis_unsupported,
  card_unsupported,
  // Unlike card_unsupported and analysis_unsupported, this has no words of its own: the argument
  // must be a complete sentence.
  element_unsupported,
  model_undefined,
  source_undefined,
  sweep_source_kind,
  netlist_empty,
  number_empty,
  number_unreadable,
  unit_suffix_unknown,
  // eda/schematic: schematics and their netlists
  schematic_data_invalid,
  schematic_empty,
  // Takes the two port names.
  ports_shorted,
  component_kind_unsupported,
  // eda/ade, eda/chain, eda/rf: sweeps, chains and RF models
  sweep_param_missing,
  chain_params_invalid,
  params_invalid,
  cosim_no_ac,
  cosim_no_signal,
  cosim_empty_sweep,
  // The field names `w_um` and `h_um` are fixed in the text; the arguments are only the smallest
  // ratio and the received one, in that order.
  strip_ratio_small,
  // The limit is another field's value: the first argument is `b_um`, the second the received
  // `t_um`.
  strip_thickness_large,
  // The accepted kinds are one argument, joined beforehand; the received kind follows and is put
  // in quotes by the template.
  rf_kind_unknown,
  // The text carries the formula for the inner diameter. With dout 100, 5 turns, width 8 and
  // spacing 3 it gives 100 − 80 − 24 = −4, which the text's rule (greater than 0) refuses; 4 turns
  // give 100 − 64 − 18 = 18.
  inductor_inner_diameter,
  // eda/sim: the simulator
  matrix_singular,
  // The argument is the number of unknowns.
  circuit_too_large,
  // The argument is the largest change; dc_aids_failed is the text for a failure that remains
  // after gmin and source stepping.
  dc_unconverged,
  dc_aids_failed,
  dc_points_too_many,
  // Three arguments: the swept name, its value at the failing point and the reason, which may
  // itself be the text of another error.
  dc_sweep_failed,
  ac_points_too_many,
  // The limit 2e6 is part of the fixed text, so it has to be kept equal to the limit that is
  // enforced.
  tran_steps_too_many,
  // The time comes first, then the node with the largest change.
  tran_unconverged,
  spill_not_created,
  spill_failed,
  // eda/layout: GDSII
  gds_record_too_long,
  // The first argument stands directly before the words for "too long", so it names the kind of
  // thing whose name is meant.
  gds_name_too_long,
  gds_too_many_points,
  gds_no_endlib,
  // The first argument is the position after the @, the second the length or detail after the
  // colon.
  gds_record_length_bad,
};

// The string views point at literals in the table, which live as long as the program, so a row can
// be kept by reference or copied freely.
struct ErrKindRow {
  // Repeats the row's own index, which is what lets err_kinds_in_order compare position with kind.
  ErrKind kind;
  // The kind by name, as answers carry it.
  std::string_view name;
  // The text: each "{}" takes the next argument.
  std::string_view format;
  // Whether an error answer names the kind and its arguments ("kind", "args"): only for the
  // kinds the pages act on, so that every other error answer keeps its bytes.
  bool carried = false;
};

// to_array takes the length from the rows, so no count has to be kept up to date. Rows without a
// fourth value keep `carried` false.
inline constexpr auto kErrKinds = std::to_array<ErrKindRow>({
    {ErrKind::plain, "plain", "{}"},
    {ErrKind::session_expired, "session_expired",
     "登录已超过 24 小时，请重新连接服务器登录（SESSION_EXPIRED）", true},
    {ErrKind::session_invalid, "session_invalid", "登录状态已失效，请重新登录（{}）", true},
    // base: files, JSON, field checks
    {ErrKind::system_error, "system_error", "{}"},
    {ErrKind::file_name_too_long, "file_name_too_long",
     "文件名过长: {} 字节，文件系统最多允许 {} 字节"},
    {ErrKind::path_too_long, "path_too_long", "路径过长: {} 字节，最多允许 {} 字节"},
    {ErrKind::json_syntax, "json_syntax", "{} at line {} column {}"},
    {ErrKind::json_invalid_type, "json_invalid_type", "invalid type: {}, expected {}"},
    {ErrKind::json_invalid_value, "json_invalid_value", "invalid value: {}, expected {}"},
    {ErrKind::json_missing_field, "json_missing_field", "missing field `{}`"},
    {ErrKind::json_invalid_length, "json_invalid_length", "invalid length {}, expected {}"},
    {ErrKind::field_below, "field_below", "`{}` 须不小于 {}，收到 {}"},
    {ErrKind::field_not_above, "field_not_above", "`{}` 须大于 {}，收到 {}"},
    {ErrKind::field_outside_span, "field_outside_span", "`{}` 须在 {} 到 {} 之间{}，收到 {}"},
    // src/account: the account server and its transport
    {ErrKind::credentials_refused, "credentials_refused", "邮箱、密码或验证码错误"},
    {ErrKind::server_refused, "server_refused", "{}"},
    {ErrKind::server_rejected, "server_rejected", "服务器拒绝请求"},
    {ErrKind::server_key_malformed, "server_key_malformed", "服务器公钥格式错误"},
    {ErrKind::captcha_failed, "captcha_failed", "获取验证码失败"},
    {ErrKind::register_failed, "register_failed", "注册失败"},
    {ErrKind::login_failed, "login_failed", "登录失败"},
    {ErrKind::refresh_failed, "refresh_failed", "刷新失败"},
    {ErrKind::reply_malformed, "reply_malformed", "响应格式错误: {}"},
    {ErrKind::protocol_unsupported, "protocol_unsupported", "协议版本不支持"},
    {ErrKind::authentication_failed, "authentication_failed", "认证失败"},
    {ErrKind::http_client_failed, "http_client_failed", "网络请求失败：无法创建 HTTP 客户端"},
    {ErrKind::response_read_failed, "response_read_failed", "读取响应失败：{}"},
    {ErrKind::request_failed, "request_failed", "网络请求失败：{}"},
    {ErrKind::server_answer_odd, "server_answer_odd", "服务器返回异常：{}"},
    {ErrKind::server_http_status, "server_http_status", "服务器返回 HTTP {}：{}"},
    {ErrKind::health_check_failed, "health_check_failed", "健康检查未通过：{}"},
    {ErrKind::server_unreachable, "server_unreachable", "无法连接服务器 {}：{}"},
    {ErrKind::servers_unreachable, "servers_unreachable", "无法连接服务器（已尝试：{}）"},
    {ErrKind::envelope_nonce_malformed, "envelope_nonce_malformed", "nonce 格式错误"},
    {ErrKind::envelope_ciphertext_malformed, "envelope_ciphertext_malformed", "密文格式错误"},
    {ErrKind::envelope_tag_malformed, "envelope_tag_malformed", "tag 格式错误"},
    {ErrKind::envelope_lengths_wrong, "envelope_lengths_wrong", "nonce/tag 长度错误"},
    // src/store: the data folder
    {ErrKind::view_too_deep, "view_too_deep", "视图数据嵌套过深（超过 {} 层），无法保存"},
    {ErrKind::lock_file_symlink, "lock_file_symlink",
     "数据文件夹中的 {} 是符号链接，已拒绝使用: {}"},
    {ErrKind::folder_busy, "folder_busy", "数据文件夹正被另一个 Veltrane 进程使用"},
    {ErrKind::data_file_not_saved, "data_file_not_saved", "{}{}"},
    {ErrKind::export_name_dots, "export_name_dots", "文件名不能是 \".\" 或 \"..\""},
    {ErrKind::exports_symlink, "exports_symlink", "exports 文件夹是符号链接，已拒绝写入: {}"},
    // src/state and src/commands: the commands
    {ErrKind::invalid_args, "invalid_args", "invalid args `{}` for command `{}`: {}"},
    {ErrKind::not_signed_in, "not_signed_in", "未登录"},
    {ErrKind::write_failed, "write_failed", "写入失败: {}"},
    {ErrKind::layout_data_invalid, "layout_data_invalid", "版图数据错误: {}"},
    {ErrKind::sweep_config_invalid, "sweep_config_invalid", "扫描配置错误: {}"},
    {ErrKind::no_such_job, "no_such_job", "没有这个任务: {}"},
    {ErrKind::library_missing, "library_missing", "库不存在"},
    {ErrKind::cell_missing, "cell_missing", "单元不存在"},
    {ErrKind::library_name_empty, "library_name_empty", "库名不能为空"},
    {ErrKind::library_exists, "library_exists", "库已存在"},
    {ErrKind::target_cell_exists, "target_cell_exists", "目标单元名已存在"},
    {ErrKind::export_failed, "export_failed", "导出失败: {}"},
    {ErrKind::project_file_unreadable, "project_file_unreadable", "工程文件解析失败: {}"},
    {ErrKind::open_folder_failed, "open_folder_failed", "打开目录失败: {}"},
    {ErrKind::cell_name_empty, "cell_name_empty", "单元名不能为空"},
    {ErrKind::cell_exists, "cell_exists", "单元已存在"},
    {ErrKind::project_data_invalid, "project_data_invalid", "工程数据格式错误: {}"},
    // src/app and src/shell: dispatch, modules, the window and the server
    {ErrKind::internal_error, "internal_error", "内部错误: {}"},
    {ErrKind::internal_error_unknown, "internal_error_unknown", "内部错误"},
    {ErrKind::program_folder_unknown, "program_folder_unknown", "无法确定程序所在的文件夹 ({})"},
    {ErrKind::module_not_loaded, "module_not_loaded", "{}"},
    {ErrKind::module_entry_missing, "module_entry_missing", "{}: no {}"},
    {ErrKind::module_cannot_load, "module_cannot_load", "cannot load {}"},
    {ErrKind::account_module_missing, "account_module_missing", "无法加载账户模块: {}"},
    {ErrKind::request_malformed, "request_malformed", "请求格式错误: {}"},
    {ErrKind::command_not_found, "command_not_found", "Command {} not found"},
    {ErrKind::access_denied, "access_denied", "禁止访问"},
    {ErrKind::script_failed, "script_failed", "{}"},
    {ErrKind::call_file_unreadable, "call_file_unreadable", "cannot read {}: {}"},
    {ErrKind::token_not_made, "token_not_made", "无法生成访问令牌: {}"},
    {ErrKind::port_missing, "port_missing", "--port 缺少端口号"},
    {ErrKind::unknown_argument, "unknown_argument", "未知参数 {}"},
    {ErrKind::port_invalid, "port_invalid", "无效的端口号 {}"},
    {ErrKind::answer_file_failed, "answer_file_failed", "无法写入应答暂存文件"},
    {ErrKind::post_only, "post_only", "只接受 POST"},
    {ErrKind::get_only, "get_only", "只接受 GET"},
    {ErrKind::body_too_large, "body_too_large", "请求体过大"},
    {ErrKind::length_required, "length_required", "请求体须有 Content-Length"},
    // eda/netlist: the netlist parser
    {ErrKind::netlist_line, "netlist_line", "第 {} 行: {} ({})"},
    {ErrKind::netlist_title_line, "netlist_title_line",
     "{}（SPICE 网表的第一行常是标题；若是标题，在行首加 * 即成为注释）"},
    {ErrKind::element_args_short, "element_args_short", "元件参数不足"},
    {ErrKind::rlc_args_short, "rlc_args_short", "R/C/L 需要 两个节点和值"},
    {ErrKind::diode_args_short, "diode_args_short", "二极管需要 a k model"},
    {ErrKind::mos_args_short, "mos_args_short", "MOS 需要 d g s b model"},
    {ErrKind::controlled_source_args_short, "controlled_source_args_short",
     "E/G 需要 p q cp cq gain"},
    {ErrKind::dc_args_short, "dc_args_short", ".dc 需要 源 起点 终点 步长"},
    {ErrKind::ac_args_short, "ac_args_short", ".ac 需要 dec 点数 起始 终止"},
    {ErrKind::ac_mode_unknown, "ac_mode_unknown", "ac 扫描方式应为 dec、oct 或 lin"},
    {ErrKind::ac_points_invalid, "ac_points_invalid", "ac 点数错误"},
    {ErrKind::tran_args_short, "tran_args_short", ".tran 需要 步长 结束时间"},
    {ErrKind::model_syntax, "model_syntax", "model 语法错误"},
    {ErrKind::control_block_unsupported, "control_block_unsupported",
     "不支持的交互控制块 .control … .endc"},
    {ErrKind::analysis_unsupported, "analysis_unsupported", "不支持的分析 {}"},
    {ErrKind::card_unsupported, "card_unsupported", "不支持的语句 {}"},
    {ErrKind::element_unsupported, "element_unsupported", "{}"},
    {ErrKind::model_undefined, "model_undefined", "未定义的模型 {}"},
    {ErrKind::source_undefined, "source_undefined", "未定义的源 {}"},
    {ErrKind::sweep_source_kind, "sweep_source_kind", "只能扫描电压源或电流源: {}"},
    {ErrKind::netlist_empty, "netlist_empty", "网表中没有任何元件"},
    {ErrKind::number_empty, "number_empty", "空数值"},
    {ErrKind::number_unreadable, "number_unreadable", "无法解析数值: {}"},
    {ErrKind::unit_suffix_unknown, "unit_suffix_unknown", "未知单位后缀: {}"},
    // eda/schematic: schematics and their netlists
    {ErrKind::schematic_data_invalid, "schematic_data_invalid", "原理图数据格式错误: {}"},
    {ErrKind::schematic_empty, "schematic_empty", "原理图为空"},
    {ErrKind::ports_shorted, "ports_shorted", "端口 {} 与 {} 被短接"},
    {ErrKind::component_kind_unsupported, "component_kind_unsupported", "不支持的元件类型: {}"},
    // eda/ade, eda/chain, eda/rf: sweeps, chains and RF models
    {ErrKind::sweep_param_missing, "sweep_param_missing", "扫描参数 {} 不在网表中"},
    {ErrKind::chain_params_invalid, "chain_params_invalid", "链路参数错误: {}"},
    {ErrKind::params_invalid, "params_invalid", "参数错误: {}"},
    {ErrKind::cosim_no_ac, "cosim_no_ac", "网表缺少 .ac 分析，无法做 IC 级协同仿真"},
    {ErrKind::cosim_no_signal, "cosim_no_signal", "交流分析无有效信号"},
    {ErrKind::cosim_empty_sweep, "cosim_empty_sweep", "交流扫描为空"},
    {ErrKind::strip_ratio_small, "strip_ratio_small",
     "参数错误: `w_um` / `h_um` 须不小于 {}，收到 {}"},
    {ErrKind::strip_thickness_large, "strip_thickness_large",
     "参数错误: `t_um` 须小于 `b_um`（{}），收到 {}"},
    {ErrKind::rf_kind_unknown, "rf_kind_unknown", "参数错误: `kind` 须是 {} 之一，收到 \"{}\""},
    {ErrKind::inductor_inner_diameter, "inductor_inner_diameter",
     "`din_um`（dout_um − 2·turns·width_um − 2·(turns − 1)·spacing_um）须大于 0，收到 {}"},
    // eda/sim: the simulator
    {ErrKind::matrix_singular, "matrix_singular",
     "矩阵奇异：请检查是否有悬空节点、缺少直流通路或电压源短路"},
    {ErrKind::circuit_too_large, "circuit_too_large", "电路过大：{} 个未知量超出可用内存"},
    {ErrKind::dc_unconverged, "dc_unconverged", "直流工作点未收敛（最大变化 {}）"},
    {ErrKind::dc_aids_failed, "dc_aids_failed",
     "直流工作点未收敛，gmin 步进和源步进后仍未收敛（{}）"},
    {ErrKind::dc_points_too_many, "dc_points_too_many", ".dc 扫描点数过多"},
    {ErrKind::dc_sweep_failed, "dc_sweep_failed", ".dc 扫描在 {} = {} 处失败：{}"},
    {ErrKind::ac_points_too_many, "ac_points_too_many", ".ac 频点数过多"},
    {ErrKind::tran_steps_too_many, "tran_steps_too_many", ".tran 步数过多（>2e6）"},
    {ErrKind::tran_unconverged, "tran_unconverged",
     "瞬态分析在 t = {} 处未收敛（节点 {} 变化最大）"},
    {ErrKind::spill_not_created, "spill_not_created", "无法创建轨迹暂存文件: {}"},
    {ErrKind::spill_failed, "spill_failed", "轨迹暂存文件读写失败"},
    // eda/layout: GDSII
    {ErrKind::gds_record_too_long, "gds_record_too_long",
     "GDS 记录过长: 记录类型 {} 需要 {} 字节，单条记录最多 {} 字节"},
    {ErrKind::gds_name_too_long, "gds_name_too_long", "{}过长: {} 字节，GDS 单条记录最多 {} 字节"},
    {ErrKind::gds_too_many_points, "gds_too_many_points",
     "{} 的 XY 记录有 {} 个点，GDS 单条记录最多 {} 个点"},
    {ErrKind::gds_no_endlib, "gds_no_endlib", "未找到 ENDLIB"},
    {ErrKind::gds_record_length_bad, "gds_record_length_bad", "GDS 记录长度异常 @{}: {}"},
});

// A row per kind, in the enum's order, so that a kind is its row's index.
constexpr bool err_kinds_in_order() {
  // Walks rows, comparing each kind's number with the position: two swapped rows, or one left out
  // in the middle, make the first displaced row return false.
  for (std::size_t i = 0; i < kErrKinds.size(); ++i) {
    if (static_cast<std::size_t>(kErrKinds[i].kind) != i) return false;
  }
  return true;
}
// Evaluated at compile time, so a misplaced row costs nothing at run time and cannot reach a
// running program.
static_assert(err_kinds_in_order());

// A direct index without a search or a range check: `kind` must be one of the enumerators, not a
// number cast from outside. The reference stays valid for the whole run.
constexpr const ErrKindRow& err_kind_row(ErrKind kind) {
  return kErrKinds[static_cast<std::size_t>(kind)];
}

// The kind's text with its arguments put in; arguments beyond the placeholders are left out,
// a placeholder without an argument stays empty.
inline std::string err_kind_text(ErrKind kind, const std::vector<std::string>& args) {
  // Only the template is scanned. Arguments go straight to the output, so a "{}" inside an
  // argument is kept as it is and takes no further argument.
  const std::string_view format = err_kind_row(kind).format;
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    // Needs both braces side by side; a lone "{" is copied as text. The length test comes first so
    // that a "{" at the very end does not read past it. With "missing field `{}`" and the argument
    // "id" the result is "missing field `id`".
    if (format[i] == '{' && i + 1 < format.size() && format[i + 1] == '}') {
      if (next < args.size()) out += args[next];
      // Counts the placeholder even when no argument was left for it, so later ones stay empty
      // too.
      ++next;
      // Steps over the "}"; the loop's own increment passes the "{".
      ++i;
    } else {
      // Copying byte by byte keeps the Chinese texts whole, because no byte of a multi-byte UTF-8
      // character equals a brace.
      out += format[i];
    }
  }
  return out;
}

}  // namespace vt

/*
 * Keeps the alert engine and the alerts file in step. Each command or trade-path call holds
 * engine_mutex_ just for its engine work. Adding and removing then call save_changes once that
 * lock is released, while changes made on the trade path stay in memory until the next
 * save_changes. The engine's revision number tells save_changes whether the file is behind. Where
 * both locks are held, file_mutex_ is taken first and engine_mutex_ inside it.
 */
#include "alerts/alert_service.hpp"

#include <boost/json/value.hpp>
#include <random>

#include "contract/results.hpp"
#include "domain/symbol.hpp"
#include "util/log.hpp"

namespace orvalis_gui {
namespace {

namespace bj = boost::json;
using orvalis::alerts::Alert;
using orvalis::alerts::AlertProblem;

constexpr std::string_view kAddAlert = "add_alert";

std::string refusal(const AlertProblem& problem) {
  if (problem.argument.empty()) return "Cannot add alert: " + problem.expected;
  return invalid_args(kAddAlert, problem.argument, "expected " + problem.expected);
}

}  // namespace

std::uint64_t random_id_seed() {
  // One draw yields 32 bits, so the first is shifted into the upper half of the seed and the
  // second fills the lower half.
  std::random_device source;
  return (static_cast<std::uint64_t>(source()) << 32) ^ source();
}

AlertService::AlertService(AlertsFile file, std::uint64_t id_seed) : engine_(id_seed), file_(std::move(file)) {
  // The file's alerts passed the same checks when they were decoded.
  (void)engine_.restore(file_.load());
  // Read after the restore, so loading does not count as a change and a save_changes with no edits
  // returns without a write.
  saved_revision_ = engine_.revision();
}

CommandResult AlertService::add_alert(orvalis::alerts::NewAlert request) {
  request.symbol = orvalis::domain::normalize_symbol(request.symbol);
  std::variant<Alert, AlertProblem> added;
  {
    std::lock_guard lock(engine_mutex_);
    added = engine_.add(std::move(request));
  }
  if (const auto* problem = std::get_if<AlertProblem>(&added)) return CommandResult{false, refusal(*problem)};
  // Must stay outside the locked block above: save_changes locks engine_mutex_ itself, and a
  // std::mutex locked twice by one thread is undefined behaviour, typically a deadlock.
  save_changes();
  return CommandResult{true, to_json(alert_payload(std::get<Alert>(added)))};
}

CommandResult AlertService::list_alerts() const {
  std::lock_guard lock(engine_mutex_);
  return CommandResult{true, to_json(alert_payloads(engine_.alerts()))};
}

std::vector<Alert> AlertService::alerts() const {
  std::lock_guard lock(engine_mutex_);
  return engine_.alerts();
}

std::uint64_t AlertService::revision() const {
  std::lock_guard lock(engine_mutex_);
  return engine_.revision();
}

CommandResult AlertService::remove_alert(std::string_view id) {
  bool removed = false;
  {
    std::lock_guard lock(engine_mutex_);
    removed = engine_.remove(id);
  }
  if (!removed) return CommandResult{false, invalid_args("remove_alert", "id", "expected the id of an alert")};
  save_changes();
  return CommandResult{};
}

std::vector<orvalis::alerts::FiredAlert> AlertService::on_trade(std::string_view symbol,
                                                               const orvalis::ibkr::TradeUpdate& trade) {
  std::lock_guard lock(engine_mutex_);
  return engine_.on_trade(symbol, trade);
}

std::vector<orvalis::alerts::FiredAlert> AlertService::on_band(std::string_view symbol, double limit_up,
                                                              double limit_down) {
  std::lock_guard lock(engine_mutex_);
  return engine_.on_band(symbol, limit_up, limit_down);
}

void AlertService::forget_market(std::string_view symbol) {
  std::lock_guard lock(engine_mutex_);
  engine_.forget_market(symbol);
}

void AlertService::save_changes() {
  std::lock_guard file_lock(file_mutex_);
  std::uint64_t revision = 0;
  std::vector<Alert> alerts;
  {
    std::lock_guard lock(engine_mutex_);
    // Revision and alerts are copied under one lock so that they describe the same state; the slow
    // write then runs without holding up the trade path.
    revision = engine_.revision();
    if (revision == saved_revision_) return;
    alerts = engine_.alerts();
  }
  const auto error = file_.save(alerts);
  auto log = orvalis::log::get(orvalis::log::kGui);
  const std::string where = file_.path() ? file_.path()->string() : std::string();
  if (!error) {
    // The copied revision, not the engine's current one: if 7 was copied and a firing makes it 8
    // during the write, the next call still finds a difference and writes again. After a failure
    // the old number stays, so the next call retries.
    saved_revision_ = revision;
    if (save_failing_) log->info("Alerts saved to {} again", where);
    save_failing_ = false;
    return;
  }
  if (!save_failing_) log->warn("Alerts could not be saved to {}: {}", where, *error);
  save_failing_ = true;
}

}  // namespace orvalis_gui

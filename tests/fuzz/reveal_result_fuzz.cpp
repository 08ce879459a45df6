// The reveal callback on any result text: it reveals exactly when the page's value, or the JSON
// text inside one JSON string, is an object whose "ready" is the boolean true; then it writes
// one "shown-ready" record that copies the page's members, and never a second one.

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "framework/application.hpp"
#include "framework/testing/testing_backend.hpp"
#include "platform/env.hpp"
#include "src/json_text.hpp"
#include "src/reveal_on_ready.hpp"
#include "tests/fuzz/fuzz_check.hpp"
#include "tests/fuzz/json_depth_reference.hpp"

namespace {

constexpr std::string_view DIAGNOSTICS = "/nonexistent/logs/desktop-startup.json";

class RecordingEnv : public platform::EnvWrapper {
 public:
  RecordingEnv() : EnvWrapper(platform::default_env()) {}
  std::vector<std::string> writes;
  platform::Status write_file(const std::string& path, std::string_view data) override {
    fuzz::require(path == DIAGNOSTICS, "only the diagnostics file is written");
    writes.emplace_back(data);
    return {};
  }
  platform::MonotonicTime monotonic_now() override { return std::chrono::seconds(5); }
};

// The main window of an application on the testing backend whose loop has ended: requests on it
// fail, so every reveal reports a failed show.
struct Fixture {
  RecordingEnv env;
  std::unique_ptr<framework::Application> application;
  std::optional<framework::WebviewWindow> window;

  Fixture() {
    framework::ApplicationContext context;
    context.identity.identifier = "org.belvorin.fuzz";
    framework::WindowSettings settings;
    settings.label = "main";
    settings.visible = false;
    settings.url = framework::CustomUrl{*framework::parse_url("about:blank")};
    context.windows.push_back(std::move(settings));
    context.embedded_assets = std::make_unique<framework::EmptyAssets>();
    auto backend = std::make_unique<framework::testing::TestingBackend>();
    auto* raw = backend.get();
    auto builder = framework::new_application_builder();
    framework::attach_setup_hook(builder, [this, raw](framework::Application& app) {
      window = app.find_window_by_label("main");
      raw->end_loop(0);
      return platform::Status();
    });
    auto built = framework::build_application(std::move(builder), std::move(context), env,
                                              std::move(backend));
    if (!built) throw std::runtime_error(built.error().display());
    application = std::move(*built);
    framework::run_event_loop_until_end(*application);
    if (!window) throw std::runtime_error("no main window");
  }
};

Fixture& fixture() {
  static Fixture* shared = new Fixture();  // never destroyed: the backend outlives every input
  return *shared;
}

// A text that holds a lone surrogate escape is read by the page JSON reader (its own harness
// and tests); this model says nothing about it.
struct LoneSurrogate {};

std::optional<nlohmann::json> page_value(std::string_view text) {
  auto read = [](std::string_view t) -> std::optional<nlohmann::json> {
    if (t.starts_with("\xEF\xBB\xBF") || t.find('\0') != std::string_view::npos)
      return std::nullopt;
    nlohmann::json value;
    try {
      value = nlohmann::json::parse(t);
    } catch (const nlohmann::json::parse_error& error) {
      if (std::string_view(error.what()).find("surrogate") != std::string_view::npos)
        throw LoneSurrogate{};
      return std::nullopt;
    } catch (const nlohmann::json::out_of_range&) {  // a number beyond double's range
      return std::nullopt;
    }
    if (fuzz::nesting_depth(value) > shell::JSON_MAX_DEPTH) return std::nullopt;
    return value;
  };
  auto value = read(text);
  if (value && value->is_string()) value = read(value->get<std::string>());
  return value;
}

nlohmann::json member(const nlohmann::json& value, const char* key) {
  return value.contains(key) ? value.at(key) : nlohmann::json();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Fixture& f = fixture();
  f.env.writes.clear();
  const std::string text(reinterpret_cast<const char*>(data), size);
  shell::LoadingWatcher watcher{*f.window, std::string(DIAGNOSTICS), std::chrono::seconds(3),
                                std::make_shared<std::atomic<bool>>(false)};
  shell::on_readiness_probe_result(f.env, watcher, text);
  shell::on_readiness_probe_result(f.env, watcher, text);

  std::optional<nlohmann::json> value;
  try {
    value = page_value(text);
  } catch (const LoneSurrogate&) {
    return 0;
  }
  const bool ready = value && value->is_object() && member(*value, "ready") == true;
  fuzz::require(watcher.revealed->load() == ready, "the flag is claimed exactly on a ready page");
  fuzz::require(f.env.writes.size() == (ready ? 1u : 0u), "one record on a ready page, none else");
  if (!ready) return 0;
  auto record = nlohmann::json::parse(f.env.writes.front(), nullptr, false);
  fuzz::require(record.is_object() && record.size() == 8, "the record has its eight members");
  fuzz::require(record["phase"] == "shown-ready", "the record's phase");
  fuzz::require(record["millisecondsUntilReveal"] == 2000, "the time since the start instant");
  fuzz::require(record["showSucceeded"] == false, "a show on an ended loop fails");
  for (auto [from, to] :
       {std::pair{"path", "page"}, {"state", "state"}, {"appearance", "appearance"}}) {
    const nlohmann::json sent = member(*value, from);
    const bool infinite = sent.is_number_float() && !std::isfinite(sent.get<double>());
    if (!infinite && sent.is_primitive())
      fuzz::require(record[to] == sent, "the page's member is copied as sent");
  }
  return 0;
}

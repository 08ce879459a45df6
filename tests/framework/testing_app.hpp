/*
 * Builds a framework::Application over a TestingBackend and the shared NullEnv, with default
 * settings and context for tests. build_testing_app hands ownership of the backend to the build
 * but keeps a raw pointer in TestingApp so tests can read what it records. PrintTo lets gtest show
 * a RecordedRequest in failure messages.
 */
#pragma once

// Building an application on the testing backend.

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "framework/application.hpp"
#include "framework/testing/testing_backend.hpp"
#include "null_env.hpp"

namespace framework::testing {

// The kind is printed as its integer value.
inline void PrintTo(const RecordedRequest& request, std::ostream* out) {
  *out << "{" << static_cast<int>(request.kind) << ", " << request.window << ", " << request.detail
       << "}";
}

}  // namespace framework::testing

namespace framework_tests {

// Windows are hidden by default, so tests show nothing on screen.
inline framework::WindowSettings window_entry(std::string label, bool create = true) {
  framework::WindowSettings settings;
  settings.label = std::move(label);
  settings.create = create;
  settings.visible = false;
  return settings;
}

inline framework::ApplicationContext context_with(std::vector<framework::WindowSettings> windows) {
  framework::ApplicationContext context;
  context.identity.identifier = "com.example.framework-tests";
  context.windows = std::move(windows);
  return context;
}

struct TestingApp {
  framework::testing::TestingBackend* backend = nullptr;  // owned by the application
  std::unique_ptr<framework::Application> application;
};

// A function-local static creates one NullEnv on first use. It lasts as long as the test program,
// so any application handed it by reference never outlives it.
inline NullEnv& null_env() {
  static NullEnv env;
  return env;
}

inline TestingApp build_testing_app(framework::ApplicationContext context,
                                    framework::SetupHook hook = nullptr) {
  auto builder = framework::new_application_builder();
  if (hook) framework::attach_setup_hook(builder, std::move(hook));
  auto backend = std::make_unique<framework::testing::TestingBackend>();
  TestingApp app;
  app.backend = backend.get();
  auto built = framework::build_application(std::move(builder), std::move(context), null_env(),
                                            std::move(backend));
  // application stays null when building fails.
  if (built) app.application = *std::move(built);
  return app;
}

}  // namespace framework_tests

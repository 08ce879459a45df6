#pragma once

#include "framework/testing/testing_backend.hpp"

namespace test_support {

// A testing backend that cannot start, as GTK without a display.
class RefusingBackend : public framework::testing::TestingBackend {
 public:
  platform::Status initialise(framework::BackendSetup) override {
    return platform::fail(platform::Error::framework("cannot open display"));
  }
};

}  // namespace test_support

// One QApplication for the whole test program, made before the first test
// (the platform comes from QT_QPA_PLATFORM, set by the test's declaration).
#include <QApplication>

#include <gtest/gtest.h>

#include <memory>

namespace {

class QtApp : public testing::Environment {
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "vxcomponent_test";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QApplication> app_;
};

[[maybe_unused]] testing::Environment* const kQtApp = testing::AddGlobalTestEnvironment(new QtApp);

} // namespace

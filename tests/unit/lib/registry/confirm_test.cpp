// The native confirmation: no window, the person's answer, and a dialog task
// that ends abnormally.
#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>
#include <thread>

#include "kit/fake_app.hpp"
#include "lib/confirm.hpp"

namespace torvane {
namespace {

using testkit::FakeApp;

// With no main window the call must fail at once, and the fake must record no dialog, so the
// window check comes before any dialog is opened.
TEST(Confirmation, WithoutMainWindowFailsAtOnceAndShowsNothing) {
  FakeApp app;
  app.set_main_window(false);
  auto r = show_native_action_confirmation(app, "Titre", "Message", "Oui", "Non");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Fenetre native Veltrano indisponible.");
  EXPECT_TRUE(app.dialogs().empty());
}

TEST(Confirmation, AnswersThePersonsChoiceWithExactlyTheGivenTexts) {
  FakeApp app;
  // Covers both answers, so a result hard-wired to true or to false fails one of the two cases.
  struct Case {
    bool pressed_confirm;
  } cases[] = {{true}, {false}};
  for (const auto& c : cases) {
    // Each case supplies its answer just before the call that should return it.
    app.push_dialog_answer(c.pressed_confirm);
    auto r = show_native_action_confirmation(app, "Lancer le benchmark ?", "Le modèle « llama3 » va tourner.",
                                             "Lancer", "Annuler");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, c.pressed_confirm);
  }
  // Two recorded dialogs means one dialog per call, and each must carry the four texts byte for
  // byte, including the non-ASCII quotes.
  auto shown = app.dialogs();
  ASSERT_EQ(shown.size(), 2u);
  for (const auto& d : shown) {
    EXPECT_EQ(d.title, "Lancer le benchmark ?");
    EXPECT_EQ(d.message, "Le modèle « llama3 » va tourner.");
    EXPECT_EQ(d.confirm_label, "Lancer");
    EXPECT_EQ(d.cancel_label, "Annuler");
  }
}

TEST(Confirmation, AnErrorOfTheDialogServiceIsPassedOn) {
  FakeApp app;
  // A service error is given as the answer; its text must reach the caller with no prefix added.
  app.push_dialog_answer(err("Service de dialogue indisponible."));
  auto r = show_native_action_confirmation(app, "T", "M", "Oui", "Non");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Service de dialogue indisponible.");
}

// A dialog service that fails abnormally, and remembers where it ran.
class ThrowingDialogApp : public FakeApp {
 public:
  // Records the thread's name and id before deciding to throw, so the failing case and the
  // succeeding case both leave a trace of where the dialog ran.
  Result<bool> run_message_dialog(const MessageDialog& dialog) override {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    thread_name = name;
    thread = std::this_thread::get_id();
    if (fail) throw std::runtime_error("dialogue détruit");
    return true;
  }
  bool fail = true;
  std::string thread_name;
  std::thread::id thread;
};

TEST(Confirmation, ADialogTaskThatFailsIsReportedWithItsDescription) {
  ThrowingDialogApp app;
  auto r = show_native_action_confirmation(app, "T", "M", "Oui", "Non");
  ASSERT_FALSE(r.ok());
  // Expected text is a fixed prefix, then the wrapper for a task that ended by exception, then the
  // exception's own what() text.
  EXPECT_EQ(r.error(), "Dialogue systeme Veltrano interrompu: tâche interrompue par une erreur: dialogue détruit");
}

TEST(Confirmation, TheDialogRunsOnTheBlockingPoolNotTheCaller) {
  ThrowingDialogApp app;
  app.fail = false;
  auto r = show_native_action_confirmation(app, "T", "M", "Oui", "Non");
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(*r);
  // The dialog must run on a thread other than the test's own thread, and that thread must be
  // named torvane-block.
  EXPECT_NE(app.thread, std::this_thread::get_id());
  EXPECT_EQ(app.thread_name, "torvane-block");
}

}  // namespace
}  // namespace torvane

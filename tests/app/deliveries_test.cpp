// SPDX-License-Identifier: GPL-3.0-or-later
// The delivery chosen for a run from --deliver= and ULVEX_DELIVER.
#include "app/deliveries.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/scratch_folder.hpp"

namespace ulvex::app {
namespace {

namespace fs = std::filesystem;

// The import file of the delivery chosen, "winpack" for the send folder, or
// the refusal.
std::string chosen_of(const std::variant<std::shared_ptr<job::Delivery>, Text>& chosen) {
    // A Text in the variant is a refusal. The prefix keeps it apart from an import path, so the
    // tests can compare one string for every outcome.
    if (const auto* refused = std::get_if<Text>(&chosen)) return "refused: " + *refused;
    const auto& delivery = std::get<std::shared_ptr<job::Delivery>>(chosen);
    if (const auto* fbb = dynamic_cast<const job::FbbImportDelivery*>(delivery.get()))
        return fbb->import_file().string();
    if (const auto* telnet = dynamic_cast<const job::TelnetDelivery*>(delivery.get()))
        return "telnet " + services::bbs::shown_target(telnet->target());
    // With the other two kinds ruled out it has to be this one; a null pointer or another type is
    // recorded as a failure here.
    EXPECT_NE(dynamic_cast<const job::MailSendDelivery*>(delivery.get()), nullptr);
    return "winpack";
}

// The keyword is matched by case (FBB: is unknown), a relative import file is put under the start
// folder with its "./" removed, and a telnet target without a port is shown with 6300.
TEST(Deliveries, ParsesTheChoice) {
    const fs::path start = "/home/op/winpack";
    struct Case {
        const char* value;
        const char* chosen;  // the import file, "winpack", or the refusal's beginning
    } cases[] = {
        {"winpack", "winpack"},
        {"fbb:/var/ax25/fbb/mail/mail.in", "/var/ax25/fbb/mail/mail.in"},
        {"fbb:bbs/./MAIL.IN", "/home/op/winpack/bbs/MAIL.IN"},
        {"fbb:", "refused: manca il file di importazione della BBS dopo 'fbb:'"},
        {"FBB:/x/MAIL.IN",
         "refused: consegna sconosciuta 'FBB:/x/MAIL.IN' (si usa winpack, fbb:FILE oppure "
         "telnet:HOST[:PORTA][/APPLICAZIONE])"},
        {"telnet:bbs.example.org", "telnet bbs.example.org:6300"},
        {"telnet:127.0.0.1:8010/BBS", "telnet 127.0.0.1:8010/BBS"},
        {"telnet:", "refused: consegna 'telnet:': manca il nome della BBS"},
        {"telnet:host:x", "refused: consegna 'telnet:host:x': la porta 'x' non e' un numero"},
        {"winpackx", "refused: consegna sconosciuta 'winpackx'"},
        {"mail", "refused: consegna sconosciuta 'mail'"},
        {"", "refused: consegna sconosciuta ''"},
    };
    for (const auto& c : cases) {
        const std::string got = chosen_of(parse_delivery(c.value, start));
        // rfind from position 0 can match only at the beginning, so a row may give just the start
        // of a long refusal.
        EXPECT_EQ(got.rfind(c.chosen, 0), 0u) << c.value << " gave " << got;
    }
}

// The first argument is the option's value and the second the variable's; null means not given. An
// empty variable counts as not given, although parse_delivery refuses an empty value. A refusal
// caused by the variable names it in front.
TEST(Deliveries, TheOptionWinsOverTheEnvironment) {
    const fs::path start = "/s";
    EXPECT_EQ(chosen_of(choose_delivery("winpack", "fbb:/x/MAIL.IN", start)), "winpack");
    EXPECT_EQ(chosen_of(choose_delivery(nullptr, "fbb:/x/MAIL.IN", start)), "/x/MAIL.IN");
    EXPECT_EQ(chosen_of(choose_delivery(nullptr, "", start)), "winpack");
    EXPECT_EQ(chosen_of(choose_delivery(nullptr, nullptr, start)), "winpack");
    EXPECT_EQ(chosen_of(choose_delivery(nullptr, "pigeon", start)).rfind("refused: ULVEX_DELIVER: ", 0), 0u);
}

TEST(Deliveries, TheBbsTargetIsCheckedBeforeTheJob) {
    const testing_support::ScratchFolder scratch("deliveries");
    const fs::path& dir = scratch.path();
    const job::FbbImportDelivery usable(dir / "MAIL.IN");
    // The import file is not created by this test, yet the check passes: it is the missing folder
    // below that gets refused.
    EXPECT_EQ(usable.check(), std::nullopt);
    const job::FbbImportDelivery nowhere(dir / "missing" / "MAIL.IN");
    // ASSERT leaves the test here if there is no refusal, since the next line dereferences the
    // optional.
    ASSERT_TRUE(nowhere.check());
    EXPECT_EQ(nowhere.check()->rfind("consegna alla BBS impossibile: la cartella ", 0), 0u)
        << *nowhere.check();
    EXPECT_EQ(job::MailSendDelivery().check(), std::nullopt);
}

}  // namespace
}  // namespace ulvex::app

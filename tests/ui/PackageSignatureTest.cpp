/*
 * Checks how the update dialog judges a firmware package by its signature file, both at start-up
 * and when a run begins. A test arranges the files in the rig's directory, starts the dialog,
 * presses control 1006 where a run is wanted, and then looks at the message boxes, the bytes that
 * reached the simulated Base and what the observer recorded. Trust, digest and observer are put
 * into the rig by SignedRig's constructor, and the files are arranged before Start, because the
 * package is first judged there.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "firmware/PackageSignature.h"
#include "tests/doubles/FakeSignatureVerifier.h"
#include "tests/doubles/MemoryHistory.h"
#include "tests/ui/UpdateRig.h"

namespace {

using ui_test::UpdateRig;

constexpr const char* kDescription = "Tarnel_KV73_Base.txt";
constexpr const char* kSignatureFile = "Tarnel_KV73_Base.p7s";

// Hears the package the dialog announces, and how each run ends.
class PackageObserver final : public NoRunObserver {
public:
    // Not called for a refused package, so an empty signers list shows that nothing was announced.
    void PackageRead(const RunPackage& package) override { signers.push_back(package.signer); }
    // A package refused at start-up is recorded here too, as PackageInvalid, although no run was
    // started.
    void Finished(const RunEnd& end) override { ends.push_back(end.outcome); }
    std::vector<std::string> signers;
    std::vector<RunOutcome> ends;
};

// Replaces the firmware file once the restart command has gone out: after every
// check of the run, just before the page image's build opens it (Windows lets no
// one write a file another has open for reading, so not later).
class SwapAtBuild final : public IFileSystem {
public:
    SwapAtBuild(IFileSystem& inner, UpdateRig& rig) : m_Inner(inner), m_Rig(rig) {}
    // Each open searches everything sent so far for the restart command. The file is replaced
    // before the call is passed on, so this very open already sees the new bytes.
    std::unique_ptr<IFile> Open(const std::string& path, FileOpen mode) override
    {
        const std::vector<uint8_t> sent = m_Rig.SentToBase();
        const std::string restart = "\x1B#:Z";
        const bool restarted = std::search(sent.begin(), sent.end(), restart.begin(), restart.end()) != sent.end();
        if (armed && restarted && mode == FileOpen::ReadShared && path == m_Rig.dir.Dir() + UpdateRig::kFirmwareName) {
            // One more than the present length is asked for, so that the new firmware differs from
            // the checked one.
            m_Rig.dir.Write(UpdateRig::kFirmwareName, UpdateRig::MakeFirmware(m_Rig.firmware.size() + 1));
            // Makes the swap happen once, and lets the test see afterwards that it did happen.
            armed = false;
        }
        return m_Inner.Open(path, mode);
    }
    bool Exists(const std::string& path) override { return m_Inner.Exists(path); }
    bool Remove(const std::string& path) override { return m_Inner.Remove(path); }
    // Off until the test sets it, so the opens at start-up pass straight through.
    bool armed = false;

private:
    IFileSystem& m_Inner;
    UpdateRig& m_Rig;
};

// A rig with signature checking wired in. verifier and sha256 are declared before trust, which is
// built from them. The rig keeps the addresses of its sibling members, so a copied SignedRig would
// still point into the original.
struct SignedRig {
    UpdateRig rig;
    FakeSignatureVerifier verifier;
    FakeSha256 sha256;
    PackageTrust trust{verifier, sha256, TrustPolicy(), "/etc/kv73update", {}};
    PackageObserver observer;

    SignedRig()
    {
        rig.trust = &trust;
        rig.sha256 = &sha256;
        rig.observer = &observer;
    }

    // Digests the two files as they are on disk at the moment of the call. A signature made from
    // it therefore stops matching as soon as either file is rewritten.
    std::string Manifest()
    {
        return PackageManifest(sha256.Hex(rig.dir.Read(kDescription)), sha256.Hex(rig.dir.Read(UpdateRig::kFirmwareName)));
    }
    // Call it once the files have their final content; a case that wants a mismatch changes a file
    // afterwards.
    void Sign(const std::string& signer = "Tarnel Firmware") { rig.dir.Write(kSignatureFile, FakeSignatureVerifier::Sign(signer, Manifest())); }

    void StartAndRun()
    {
        rig.Start();
        rig.Press(1006);
        rig.RunToIdle();
    }
    // Looks at the latest end only, and is false when nothing has ended yet.
    bool Refused() const { return !observer.ends.empty() && observer.ends.back() == RunOutcome::PackageInvalid; }
};

// Inherits SignedRig so that the tests can name rig, verifier and observer directly; the test
// framework builds a new one for each test.
struct SignatureTest : ::testing::Test, SignedRig {};

// What the window makes of a package at start-up, for each kind of signature.
struct StartCase {
    const char* name;
    // Runs before Start, so its changes to files, policy or verifier are in place when the package
    // is judged.
    std::function<void(SignedRig&)> arrange;
    bool usable;
    const char* boxStart;  // the warning's first words; empty: no box
    const char* signer;    // announced with the package, when usable
};

TEST_F(SignatureTest, EachPackageAtStartUpIsTakenOrRefusedWithItsReason)
{
    // A missing signature file and an empty one are different cases. Missing means unsigned, which
    // is accepted unless the policy asks for signatures; empty is refused as not valid, just like
    // garbage or a file one byte over kMaxSignatureBytes.
    const StartCase cases[] = {
        {"unsigned, no policy", [](SignedRig&) {}, true, "", "unsigned"},
        {"signed", [](SignedRig& t) { t.Sign(); }, true, "", "Tarnel Firmware"},
        {"unsigned, the policy asks for signatures",
         [](SignedRig& t) { t.trust.policy.requireSignature = true; }, false,
         "The firmware package is not signed (no Tarnel_KV73_Base.p7s), and this computer's policy accepts signed "
         "packages only.",
         ""},
        {"signed, the policy asks for signatures",
         [](SignedRig& t) {
             // Takes effect although trust was already handed over, because the rig holds a
             // pointer to it.
             t.trust.policy.requireSignature = true;
             t.Sign();
         },
         true, "", "Tarnel Firmware"},
        {"description changed after signing",
         [](SignedRig& t) {
             t.Sign();
             // The new description still names the same firmware file, so the refusal comes from
             // the signature and not from a file that can't be found.
             t.rig.dir.Write(kDescription, std::string("KV7.3 Base 4.13\n") + UpdateRig::kFirmwareName + "\n");
         },
         false, "The firmware package's signature does not match its files", ""},
        {"firmware changed after signing",
         [](SignedRig& t) {
             t.Sign();
             t.rig.dir.Write(UpdateRig::kFirmwareName, t.rig.firmware + "x");
         },
         false, "The firmware package's signature does not match its files", ""},
        {"garbage signature file", [](SignedRig& t) { t.rig.dir.Write(kSignatureFile, "\x30\x82 nothing"); },
         false, "The firmware package's signature file Tarnel_KV73_Base.p7s is not a valid signature.", ""},
        {"empty signature file", [](SignedRig& t) { t.rig.dir.Write(kSignatureFile, ""); }, false,
         "The firmware package's signature file Tarnel_KV73_Base.p7s is not a valid signature.", ""},
        {"a signature file far too large",
         [](SignedRig& t) { t.rig.dir.Write(kSignatureFile, std::string(kMaxSignatureBytes + 1, 'x')); }, false,
         "The firmware package's signature file Tarnel_KV73_Base.p7s is not a valid signature.", ""},
        {"untrusted signer",
         [](SignedRig& t) {
             t.Sign("Someone Else");
             // Sign has just written a signature that matches the files, so the refusal comes from
             // this forced verdict alone. The same holds for the two cases below.
             t.verifier.forced = SignatureProblem::Untrusted;
         },
         false, "The firmware package is signed by Someone Else, whom this computer does not trust.", ""},
        {"expired signer",
         [](SignedRig& t) {
             t.Sign();
             t.verifier.forced = SignatureProblem::Expired;
         },
         false, "The firmware package's signing certificate (Tarnel Firmware) is not valid at this time", ""},
        {"a certificate not for code",
         [](SignedRig& t) {
             t.Sign("www.example.com");
             t.verifier.forced = SignatureProblem::NotForCodeSigning;
         },
         false, "The firmware package is signed with a certificate that is not for signing firmware (www.example.com).",
         ""},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case, as files, boxes and recorded ends would otherwise carry over
        // from the one before.
        SignedRig t;
        c.arrange(t);
        t.rig.Start();
        EXPECT_EQ(c.usable, t.rig.host.Enabled(1006));
        EXPECT_EQ(c.usable, !t.Refused());
        if (std::string(c.boxStart).empty()) {
            EXPECT_TRUE(t.rig.host.boxes.empty());
            ASSERT_EQ(1u, t.observer.signers.size());
            EXPECT_EQ(c.signer, t.observer.signers[0]);
        } else {
            ASSERT_EQ(1u, t.rig.host.boxes.size());
            const std::string& text = t.rig.host.boxes[0].text;
            // Position 0 means that the box begins with these words; the rest of the text is left
            // open, apart from the closing sentence checked next.
            EXPECT_EQ(0u, text.find(c.boxStart)) << text;
            EXPECT_NE(std::string::npos, text.find("\n\nFirmware update will be disabled.")) << text;
            EXPECT_EQ("Tarnel KV7.3 Base Update", t.rig.host.boxes[0].caption);
            EXPECT_TRUE(t.observer.signers.empty());
        }
    }
}

TEST_F(SignatureTest, AnUnsignedPackageIsReadAsWithoutSignatures)
{
    // The signature file is looked for, and nothing more is read or asked.
    StartAndRun();
    // Without a signature file the verifier must not be asked at all, neither at start-up nor when
    // the run starts.
    EXPECT_EQ(0, verifier.calls);
    EXPECT_EQ(rig.ExpectedImage(), rig.base.Image());
    EXPECT_EQ(RunOutcome::Updated, observer.ends.back());
}

TEST_F(SignatureTest, ASignedPackageIsUpdatedAndItsSignerAnnounced)
{
    Sign();
    StartAndRun();
    EXPECT_EQ(2, verifier.calls);  // at start-up, and again as the run starts
    EXPECT_EQ(rig.ExpectedImage(), rig.base.Image());
    EXPECT_EQ(RunOutcome::Updated, observer.ends.back());
    // Exactly one entry: the second check, as the run starts, does not announce the signer again.
    EXPECT_EQ(std::vector<std::string>{"Tarnel Firmware"}, observer.signers);
}

TEST_F(SignatureTest, APackageChangedAfterStartUpIsRefusedBeforeThePortIsTouched)
{
    Sign();
    rig.Start();
    // Written after Start, so the start-up check has passed and only the check at the start of the
    // run can notice it.
    rig.dir.Write(UpdateRig::kFirmwareName, rig.firmware + "more");
    rig.Press(1006);
    rig.RunToIdle();
    // No attempt to open the port and no byte sent: the refusal must come before both.
    EXPECT_EQ(0, rig.driver.attempts);
    EXPECT_TRUE(rig.SentToBase().empty());
    EXPECT_TRUE(Refused());
    // Exactly one box also shows that start-up itself gave no warning.
    ASSERT_EQ(1u, rig.host.boxes.size());
    EXPECT_EQ(0u, rig.host.boxes[0].text.find("The firmware package's signature does not match its files"));
    EXPECT_FALSE(rig.host.Enabled(1006));
}

TEST_F(SignatureTest, AFirmwareSwappedAfterItsChecksIsNeverSent)
{
    // Signed, or expected by its digest (a terminal's --expect-sha256): the bytes
    // copied for the Base are compared, not a second open's.
    for (const bool signedPackage : {true, false}) {
        SCOPED_TRACE(signedPackage ? "signed" : "expected digest");
        SignedRig t;
        SwapAtBuild swap(t.rig.files, t.rig);
        // Set before Start so that the dialog gets swap as its file system.
        t.rig.dialogFiles = &swap;
        if (signedPackage)
            t.Sign();
        t.rig.Start();
        // Taken from the firmware before the swap, so the run's own checks pass and only the
        // swapped bytes differ.
        if (!signedPackage)
            t.rig.dlg->m_ExpectedFirmwareSha256 = t.sha256.Hex(t.rig.firmware);
        // Armed only now, so the package is read unchanged at start-up.
        swap.armed = true;
        t.rig.Press(1006);
        t.rig.RunToIdle();
        // Proves that the swap took place; without it the checks below would say nothing about a
        // changed file.
        EXPECT_FALSE(swap.armed);
        // ImageFailed and not PackageInvalid: the package passed its checks, and the run failed
        // later, while the page image was being built.
        EXPECT_EQ(RunOutcome::ImageFailed, t.observer.ends.back());
        EXPECT_TRUE(t.rig.base.Image().empty());
        // The failed build must not leave a page image behind.
        EXPECT_FALSE(t.rig.PageImageExists());
        ASSERT_FALSE(t.rig.host.boxes.empty());
        EXPECT_EQ("The firmware file changed after it was checked: its bytes are not the ones checked. No page was "
                  "sent.",
                  t.rig.host.boxes.back().text);
    }
}

}  // namespace

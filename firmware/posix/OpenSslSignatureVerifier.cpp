// The package signature checked with OpenSSL's libcrypto, trusting only the roots given.
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "firmware/PackageSignature.h"
#include "firmware/SiteTrust.h"

namespace {

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct CmsFree {
    void operator()(CMS_ContentInfo* cms) const { CMS_ContentInfo_free(cms); }
};
struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct StoreFree {
    void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
struct StoreCtxFree {
    void operator()(X509_STORE_CTX* ctx) const { X509_STORE_CTX_free(ctx); }
};
struct CertsFree {
    void operator()(STACK_OF(X509) * certs) const { sk_X509_pop_free(certs, X509_free); }
};
struct BioChainFree {
    void operator()(BIO* bio) const { BIO_free_all(bio); }
};
using Bio = std::unique_ptr<BIO, BioFree>;
using Cert = std::unique_ptr<X509, X509Free>;

// OpenSSL keeps its errors per thread; each call leaves none behind for the
// next one (or for another library on this thread) to misread.
class ErrorQueueScope {
public:
    ErrorQueueScope() { ERR_clear_error(); }
    ~ErrorQueueScope() { ERR_clear_error(); }
    ErrorQueueScope(const ErrorQueueScope&) = delete;
    ErrorQueueScope& operator=(const ErrorQueueScope&) = delete;
};

Bio MemoryOf(const std::string& bytes)
{
    if (bytes.size() > static_cast<size_t>(INT_MAX))
        return nullptr;
    return Bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

// An error's reason in OpenSSL's own words; by default the first one queued.
std::string ErrorText(unsigned long code = ERR_peek_error())
{
    if (code == 0)
        return {};
    const char* reason = ERR_reason_error_string(code);
    return reason ? reason : "error " + std::to_string(ERR_GET_REASON(code));
}

// A certificate's name for a person: its common name, else its whole subject on one line.
std::string NameOf(X509* cert)
{
    const X509_NAME* subject = X509_get_subject_name(cert);
    if (subject == nullptr)
        return {};
    const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (index >= 0) {
        unsigned char* utf8 = nullptr;
        const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
        if (length > 0) {
            std::string name(reinterpret_cast<const char*>(utf8), static_cast<size_t>(length));
            OPENSSL_free(utf8);
            return name;
        }
        OPENSSL_free(utf8);
    }
    const Bio out(BIO_new(BIO_s_mem()));
    if (!out || X509_NAME_print_ex(out.get(), subject, 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB) < 0)
        return {};
    char* text = nullptr;
    const long length = BIO_get_mem_data(out.get(), &text);
    return length > 0 ? std::string(text, static_cast<size_t>(length)) : std::string();
}

// Every certificate in `bytes`: all of a PEM file's, or one in DER.
std::vector<Cert> ParseCertificates(const std::string& bytes)
{
    std::vector<Cert> certs;
    if (bytes.find("-----BEGIN") != std::string::npos) {
        const Bio in = MemoryOf(bytes);
        while (in) {
            X509* cert = PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr);
            if (cert == nullptr)
                break;
            certs.emplace_back(cert);
        }
        return certs;
    }
    if (bytes.size() > static_cast<size_t>(LONG_MAX))
        return certs;
    const unsigned char* next = reinterpret_cast<const unsigned char*>(bytes.data());
    X509* cert = d2i_X509(nullptr, &next, static_cast<long>(bytes.size()));
    if (cert != nullptr)
        certs.emplace_back(cert);
    return certs;
}

bool IsTimeError(int error)
{
    return error == X509_V_ERR_CERT_HAS_EXPIRED || error == X509_V_ERR_CERT_NOT_YET_VALID ||
           error == X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD || error == X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD;
}

class OpenSslSignatureVerifier final : public ISignatureVerifier {
public:
    explicit OpenSslSignatureVerifier(std::vector<Cert> roots) : m_Roots(std::move(roots)) {}

    SignatureCheck Verify(const std::string& signature, const std::string& content) override
    {
        const ErrorQueueScope errors;
        SignatureCheck check;
        const auto refuse = [&check](SignatureProblem problem, std::string detail) {
            check.problem = problem;
            check.detail = std::move(detail);
            return check;
        };

        if (signature.empty())
            return refuse(SignatureProblem::Malformed, "the signature file is empty");
        if (signature.size() > static_cast<size_t>(kMaxSignatureBytes))
            return refuse(SignatureProblem::Malformed, "far too large for a signature");
        const Bio in = MemoryOf(signature);
        // The content behind a buffer, not as a bare memory BIO: for one of those,
        // CMS_verify makes a copy that it leaks when the signature names a digest it
        // does not know (OpenSSL 3.0).
        Bio memory = MemoryOf(content);
        const std::unique_ptr<BIO, BioChainFree> data(memory ? BIO_new(BIO_f_buffer()) : nullptr);
        if (!in || !data)
            return refuse(SignatureProblem::Malformed, ErrorText());
        BIO_push(data.get(), memory.release());
        const std::unique_ptr<CMS_ContentInfo, CmsFree> cms(d2i_CMS_bio(in.get(), nullptr));
        if (!cms)
            return refuse(SignatureProblem::Malformed, ErrorText());
        if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed)
            return refuse(SignatureProblem::Malformed, "not signed data");
        // A signature carrying its own content signs whatever that is, not the package.
        if (CMS_is_detached(cms.get()) != 1)
            return refuse(SignatureProblem::Malformed, "the signature carries content of its own (not detached)");
        STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms.get());
        const int signerCount = signers ? sk_CMS_SignerInfo_num(signers) : 0;
        if (signerCount != 1)
            return refuse(SignatureProblem::Malformed, std::to_string(signerCount) + " signers, not one");

        // The signer's certificate, from those the signature carries.
        CMS_set1_signers_certs(cms.get(), nullptr, 0);
        X509* signer = nullptr;
        CMS_SignerInfo_get0_algs(sk_CMS_SignerInfo_value(signers, 0), nullptr, &signer, nullptr, nullptr);
        ERR_clear_error();
        if (signer == nullptr)
            return refuse(SignatureProblem::Untrusted, "the signature does not carry its signer's certificate");
        check.signer = NameOf(signer);

        // The bytes first: the signer's certificate is checked on its own below.
        if (CMS_verify(cms.get(), nullptr, nullptr, data.get(), nullptr, CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
            // Anything else (a digest it does not know, a broken structure) is not a
            // signature this program can check at all.
            const unsigned long last = ERR_peek_last_error();  // CMS_verify's own, after any below it
            const bool mismatch = ERR_GET_LIB(last) == ERR_LIB_CMS && (ERR_GET_REASON(last) == CMS_R_VERIFICATION_FAILURE ||
                                                                    ERR_GET_REASON(last) == CMS_R_CONTENT_VERIFY_ERROR);
            return refuse(mismatch ? SignatureProblem::NotMatching : SignatureProblem::Malformed, ErrorText(last));
        }

        const std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
        const std::unique_ptr<X509_STORE_CTX, StoreCtxFree> ctx(X509_STORE_CTX_new());
        const std::unique_ptr<STACK_OF(X509), CertsFree> carried(CMS_get1_certs(cms.get()));
        if (!store || !ctx)
            return refuse(SignatureProblem::Untrusted, ErrorText());
        for (const Cert& root : m_Roots)
            X509_STORE_add_cert(store.get(), root.get());
        if (X509_STORE_CTX_init(ctx.get(), store.get(), signer, carried.get()) != 1)
            return refuse(SignatureProblem::Untrusted, ErrorText());
        // OpenSSL knows no code-signing purpose: one that objects to nothing here,
        // and the usage is checked below.
        X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_ANY);
        if (X509_verify_cert(ctx.get()) != 1) {
            const int error = X509_STORE_CTX_get_error(ctx.get());
            return refuse(IsTimeError(error) ? SignatureProblem::Expired : SignatureProblem::Untrusted,
                          X509_verify_cert_error_string(error));
        }

        if ((X509_get_extension_flags(signer) & EXFLAG_XKUSAGE) == 0 ||
            (X509_get_extended_key_usage(signer) & XKU_CODE_SIGN) == 0)
            return refuse(SignatureProblem::NotForCodeSigning, "the signer's certificate is not for code signing");
        return check;
    }

private:
    // Only read once made: threads share them (OpenSSL counts and locks its own references).
    const std::vector<Cert> m_Roots;
};

}  // namespace

std::unique_ptr<ISignatureVerifier> MakeSystemSignatureVerifier(const std::vector<std::string>& rootCertificates,
                                                                std::vector<std::string>& problems)
{
    const ErrorQueueScope errors;
    std::vector<Cert> roots;
    for (size_t i = 0; i < rootCertificates.size(); ++i) {
        std::vector<Cert> parsed = ParseCertificates(rootCertificates[i]);
        if (parsed.empty()) {
            problems.push_back("root certificate " + std::to_string(i + 1) + " of " +
                               std::to_string(rootCertificates.size()) + " is not a certificate (PEM or DER)");
            ERR_clear_error();
            continue;
        }
        for (Cert& cert : parsed)
            roots.push_back(std::move(cert));
    }
    return std::make_unique<OpenSslSignatureVerifier>(std::move(roots));
}

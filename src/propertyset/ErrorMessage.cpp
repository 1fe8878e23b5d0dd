/*
 * Looks for the text of a result code in the system messages first, then in a translation
 * catalogue, then in a fixed text. Setting a language by name loads its catalogue at once, while
 * any other value is only stored and is read when a message is needed and no catalogue is held.
 * The mutex guards the language and the catalogue together.
 */
#include "propertyset/ErrorMessage.h"

#include "propertyset/ErrorTexts.h"

namespace sharbox {

ErrorMessage::ErrorMessage(std::filesystem::path localeFolder)
    : localeFolder_(localeFolder.empty() ? DefaultLocaleFolder() : std::move(localeFolder)),
      language_(static_cast<std::int32_t>(kUserDefaultLanguage))
{
}

vx::HRESULT ErrorMessage::Get_Language(Variant* value)
{
    if (!value)
        return vx::E_POINTER;
    return SafeCall([&] {
        std::lock_guard lock(mutex_);
        *value = language_;
        return vx::S_OK;
    });
}

vx::HRESULT ErrorMessage::Set_Language(const Variant& value)
{
    return SafeCall([&]() -> vx::HRESULT {
        const Variant given = value.Deref();
        if (!given.IsString()) {
            std::lock_guard lock(mutex_);
            language_ = given; // a loaded catalogue stays
            return vx::S_OK;
        }
        // A name, never a path: the catalogue is found by it in the locale folder.
        const std::string tag = vx::WideToUtf8(given.RawString());
        if (!IsPlainLanguageTag(tag))
            return vx::E_INVALIDARG;
        // Loaded before the lock is taken, so other callers do not wait for the file.
        auto catalogue = LoadLanguageCatalogue(localeFolder_, tag);
        std::lock_guard lock(mutex_);
        language_ = given;
        // A name without a catalogue clears the earlier one, and the next lookup then tries the
        // user's own language.
        catalogue_ = std::move(catalogue);
        return vx::S_OK;
    });
}

vx::HRESULT ErrorMessage::GetErrorMessage(vx::HRESULT hr, WideString* errorMessage)
{
    if (!errorMessage)
        return vx::E_POINTER;
    return SafeCall([&] {
        // Comes before the lock because it uses no member; the chosen language has no effect on
        // these texts.
        if (const auto system = SystemMessage(hr)) {
            *errorMessage = vx::Utf8ToWide(*system);
            return vx::S_OK;
        }
        std::lock_guard lock(mutex_);
        // A load that fails leaves this empty, so the next call tries again.
        if (!catalogue_) {
            std::uint32_t languageId = kUserDefaultLanguage;
            if (language_.Type() == vx::VT_I4 || language_.Type() == vx::VT_UI4)
                languageId = static_cast<std::uint32_t>(language_.RawInt());
            if (const auto tag = LanguageTagOfId(languageId))
                catalogue_ = LoadLanguageCatalogue(localeFolder_, *tag);
            if (!catalogue_)
                if (const auto tag = LanguageTagOfId(kUserDefaultLanguage))
                    catalogue_ = LoadLanguageCatalogue(localeFolder_, *tag);
        }
        std::optional<std::string> text;
        if (catalogue_) {
            // For 0x80040193 the id is "403".
            text = catalogue_->Find(CatalogueIdOf(hr));
            // The fallback text is used as it is, never as a format.
            if (!text)
                text = catalogue_->Find(kUnknownErrorId);
        }
        *errorMessage = vx::Utf8ToWide(text ? *text : std::string(kUnknownErrorText));
        return vx::S_OK;
    });
}

} // namespace sharbox

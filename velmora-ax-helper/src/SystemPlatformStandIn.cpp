// The shipped program's backend on systems without macOS accessibility
// services: a platform that refuses every query, as macOS does for a helper
// that has not been granted accessibility access. No element is ever found,
// no application is frontmost and no screen capture is made, so every
// command answers with no element or empty text.
#include "SystemPlatform.h"

namespace velmora {

namespace {

// The system-wide and application elements still exist as references; every
// query through them is refused.
struct DeniedElementRef final : ElementRef {};

class AccessDeniedPlatform final : public Platform {
public:
    Element systemWideElement() override { return Element(systemWide_); }
    Element applicationElement(std::int32_t) override { return Element(std::make_shared<const DeniedElementRef>()); }
    AttributeRead copyAttributeValue(const Element&, std::string_view) override {
        return {AXStatus::apiDisabled, std::nullopt};
    }
    HitTestResult elementAtPosition(const Element&, float, float) override {
        return {AXStatus::apiDisabled, std::nullopt};
    }
    AXStatus setMessagingTimeout(const Element&, float) override { return AXStatus::apiDisabled; }
    bool elementsEqual(const Element& a, const Element& b) override { return &a.ref() == &b.ref(); }
    std::optional<FrontmostApplication> frontmostApplication() override { return std::nullopt; }
    std::optional<CapturedImage> captureScreen(const Rect&) override { return std::nullopt; }
    TextRecognitionResult recognizeText(const CapturedImage&, const TextRecognitionRequest&) override { return {}; }

private:
    std::shared_ptr<const DeniedElementRef> systemWide_ = std::make_shared<const DeniedElementRef>();
};

}  // namespace

std::unique_ptr<Platform> makeSystemPlatform() { return std::make_unique<AccessDeniedPlatform>(); }

}  // namespace velmora

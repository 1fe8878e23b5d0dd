// Window positions and sizes kept in the Main store. Main thread only.
#include "kelvo/core/ConfigData.h"
#include "platform/text/WideString.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <typeinfo>

namespace vx::host {

namespace {

// The window's own class name (the most derived C++ class, not the Qt
// class it is built on), without namespaces: each kind of window keeps its
// own bounds.
WideString FormKey(const QWidget& form, const char16_t* last)
{
    const char* mangled = typeid(form).name();
    int status = 0;
    const std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                                &std::free);
    std::string name = status == 0 && demangled ? demangled.get() : mangled;
    // Namespaces go; template arguments, were there any, stay whole.
    const std::size_t scope = name.rfind("::", name.find('<'));
    if (scope != std::string::npos)
        name.erase(0, scope + 2);
    return Con_Main_FormSizeList + Utf8ToWide(name) + last;
}

QSize FirstScreenSize()
{
    const auto screens = QGuiApplication::screens();
    return screens.isEmpty() ? QSize(0, 0) : screens.first()->geometry().size();
}

} // namespace

void TVxConfigData::SaveFormBounds(QWidget& form)
{
    SetMainConfigInt(FormKey(form, u"\\left"), form.x());
    SetMainConfigInt(FormKey(form, u"\\top"), form.y());
    SetMainConfigInt(FormKey(form, u"\\width"), form.width());
    SetMainConfigInt(FormKey(form, u"\\height"), form.height());
}

void TVxConfigData::LoadFormBounds(QWidget& form)
{
    if (const int w = GetMainConfigInt(FormKey(form, u"\\width"), form.minimumWidth()); w > 0)
        form.resize(w, form.height());
    if (const int h = GetMainConfigInt(FormKey(form, u"\\height"), form.minimumHeight()); h > 0)
        form.resize(form.width(), h);
    const QSize screen = FirstScreenSize();
    const QRect frame = form.frameGeometry();
    const int left = GetMainConfigInt(FormKey(form, u"\\left"), (screen.width() - frame.width()) / 2);
    int x = left;
    if (left + form.width() > screen.width())
        x = screen.width() - form.width() - 20;
    else if (left + form.width() <= 0)
        x = 0;
    const int top = GetMainConfigInt(FormKey(form, u"\\top"), (screen.height() - frame.height()) / 2);
    const int y = top + form.height() <= 0 ? 0 : top; // no test against the bottom edge
    form.move(x, y);
}

} // namespace vx::host

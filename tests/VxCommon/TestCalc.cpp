/*
 * Links constant tables, from member list to type to library, and hands the result out through
 * StaticTypeLib. It also holds the body of the helper that raises a text error for TTestCalc.
 */
#include "TestCalc.h"

#include "VxCommon/VxDebug.h"
#include "platform/disp/MemberTable.h"
#include "platform/disp/TypeLibrary.h"

namespace vxtest {

namespace {
// The two Name rows share id 2, which makes reading and writing one property.
constexpr MemberDesc kCalcMembers[] = {
    VxMethod<&IVxTestCalc::Add>(u"Add", 1),
    VxPropGet<&IVxTestCalc::Get_Name>(u"Name", 2),
    VxPropPut<&IVxTestCalc::Set_Name>(u"Name", 2),
    VxMethod<&IVxTestCalc::Swap>(u"Swap", 3),
    VxMethod<&IVxTestCalc::FailWithCode>(u"FailWithCode", 4),
    VxMethod<&IVxTestCalc::FailWithText>(u"FailWithText", 5),
};
constexpr TypeDesc kCalc{TypeKind::Dispatch, u"IVxTestCalc", IVxTestCalc::iid, kCalcMembers, {}};
constexpr const TypeDesc* kTypes[] = {&kCalc};
constexpr TypeLibDesc kLib{u"VxTestLibrary", "{7A1D3C52-2B44-4C0E-9E61-0D5F3A9B7C00}"_guid, 1, 0, kTypes};
} // namespace

ITypeLib* TestTypeLibrary() { return StaticTypeLib(kLib); }

void TTestCalc::RaiseVxErrorForTest(const WideString& text) { RaiseVxError(text); }

} // namespace vxtest

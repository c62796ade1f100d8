#include "ValmoraFastPaths.h"

#include <array>

namespace valmora {

namespace fastpath {

// Each: its name, the design note that shows it gives what the plain way
// gives, and its twin test.
constinit rtl::FastPath RoomCheckReach{
    "RoomCheckReach", "design note 1 of OtaDataCheck.h",
    "RoomReach.TheCheckWithinTheLongestStayAnswersAsTheCheckOfEveryReachingStay"};

constinit rtl::FastPath RoomCheckFromMemory{
    "RoomCheckFromMemory", "design note 2 of OtaDataCheck.h",
    "RoomReach.TheCheckFromTheSearchsMemoryAnswersAsTheCheckOfTheDatabase"};
constinit rtl::FastPath RoomsReadAtOnce{
    "RoomsReadAtOnce", "design note 1 of ValmoraMessages.h",
    "BookingImport.RoomsReadAtOnceAreTheRoomsEachTypesQueryGives"};
constinit rtl::FastPath NightRowsKept{
    "NightRowsKept", "design note 3 of OtaDataCheck.h",
    "KeptNightRows.NightsFoundByTheirKeptRowsCountAsLocatingThemDoes"};
}  // namespace fastpath

namespace {

constinit const std::array kPlugin{
    &fastpath::RoomCheckReach,
    &fastpath::RoomCheckFromMemory,
    &fastpath::RoomsReadAtOnce,
    &fastpath::NightRowsKept,
};

}  // namespace

std::span<rtl::FastPath* const> PluginFastPaths() { return kPlugin; }

}  // namespace valmora

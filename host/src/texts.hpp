// The host's own user-visible texts.
#pragma once

#include <string_view>

namespace sorvanel::texts {

inline constexpr std::string_view kErrorTitle = "سوروانل — خطا";
// No closing punctuation: start_host appends ": " and the error's own message.
inline constexpr std::string_view kRunFailed = "اجرای برنامه ناموفق بود";
inline constexpr std::string_view kNoIcon = "آیکونِ برنامه پیدا نشد";
// Shown alone, without kErrorPrefix, as there is no system error to add.
inline constexpr std::string_view kNoLocalAppData = "متغیرِ محیطیِ LOCALAPPDATA تعریف نشده است، پس جای امنی برای دادهٔ آفلاین پیدا نشد.";
// Ends in a colon because data_folder_error_text puts the folder on the next line.
inline constexpr std::string_view kDataFolderFailed = "ساختِ پوشهٔ دادهٔ برنامه ممکن نشد:";
inline constexpr std::string_view kWindowFailed = "ساختِ پنجرهٔ برنامه ممکن نشد.";
inline constexpr std::string_view kCloseButton = "بستن";
// The trailing space matters, since the error text is joined on directly.
inline constexpr std::string_view kErrorPrefix = "خطا: ";
inline constexpr std::string_view kProductNamePersian = "سوروانل";
inline constexpr std::string_view kShowItem = "نمایشِ سوروانل";
inline constexpr std::string_view kQuitItem = "خروج";
inline constexpr std::string_view kDescription = "سوروانل — سامانهٔ مدیریت کارگاه ساختمانی";
// The file scope's pattern, as the capability tests spell it, uses this same word as its folder;
// the two must stay equal.
inline constexpr std::string_view kDocumentsFolder = "سوروانل";

}  // namespace sorvanel::texts

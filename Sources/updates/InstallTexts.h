#pragma once
// The installer's status lines under the update prompt's button, exactly as shown.

namespace mirvelta::InstallTexts {

inline constexpr char started[] = "در حال دریافت و بررسی فایل…";
inline constexpr char installed[] = "به‌روزرسانی نصب شد. در حال باز کردن…";
inline constexpr char failed[] = "به‌روزرسانی نصب نشد. دوباره تلاش کنید.";

} // namespace mirvelta::InstallTexts

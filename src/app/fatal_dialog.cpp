#include "app/fatal_dialog.hpp"

#include <string>

#include "config/config.hpp"

namespace orrimba::app {

ports::MessageDialog fatal_error_dialog(std::string_view detail) {
    ports::MessageDialog dialog;
    dialog.title = std::string(config::product_name);
    // "Pelarong could not start or go on and has to close. / Details (for support):"
    dialog.message = std::string(config::product_name) +
                     " ทำงานต่อไม่ได้และต้องปิดลง\n\n"
                     "รายละเอียด (สำหรับฝ่ายช่วยเหลือ):\n" +
                     std::string(detail);
    dialog.level = ports::DialogLevel::error;
    return dialog;
}

}  // namespace orrimba::app

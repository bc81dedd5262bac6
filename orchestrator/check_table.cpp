#include "check_table.h"

#include "report_reader.h"

namespace {

std::string readSignatureStatus(const std::string& output) {
    return extractKeyValue(output, "SIGNATURE_STATUS=");
}

}  // namespace

const std::array<Check, 5> kChecks = {{
    {"Travesk1", "travesk1.exe", "Travesk1.py", extractResult},
    {"Travesk2", "travesk2.exe", nullptr, extractResult},
    {"Travesk3", "travesk3.exe", nullptr, extractResult},
    {"Signature", "card.exe", nullptr, readSignatureStatus},
    {"Dorsik", "dorsik.exe", nullptr, findDorsikResult},
}};

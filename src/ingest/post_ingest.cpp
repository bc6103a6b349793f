#include "ingest/post_ingest.h"
namespace tallowfen {
Result<IngestResponse> post_ingest(std::string_view, std::string_view, const IngestPayload&, const PostOptions&) { return fail("stub"); }
}

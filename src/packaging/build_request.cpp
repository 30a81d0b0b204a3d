#include "build_request.h"

#include "bundle_path.h"

QString BuildRequest::bundle_name() const
{
    return path_name(app_path);
}

/*
 * Turns off Qt's automatic redirect following, session-wide or for one request.
 */
#include "OfflineDownload.h"

#include <QNetworkAccessManager>

namespace mirvelta {

void DownloadNoRedirects::configure(QNetworkAccessManager *session)
{
    session->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

void DownloadNoRedirects::apply(QNetworkRequest &request)
{
    // Replaces a policy set earlier on this request.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
}

} // namespace mirvelta

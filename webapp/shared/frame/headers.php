<?php

declare(strict_types=1);

namespace Quorix\Web\Frame;

/**
 * Sent with every answer. No inline script or style anywhere, so the policy
 * can be 'self' alone; no-store keeps private pages out of the back button
 * after sign-out.
 *
 * @return array<string, string>
 */
function securityHeaders(): array
{
    return [
        'Content-Security-Policy' => "default-src 'self'; frame-ancestors 'none'",
        'X-Content-Type-Options' => 'nosniff',
        'Referrer-Policy' => 'same-origin',
        'Cache-Control' => 'no-store',
    ];
}

function sendSecurityHeaders(): void
{
    foreach (securityHeaders() as $name => $value) {
        header($name . ': ' . $value);
    }
}

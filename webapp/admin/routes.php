<?php

declare(strict_types=1);

require_once __DIR__ . '/lib/sections.php';

// Every page of the administrators' panel: sign-in, the dashboard and the
// account page here, then each section's own (sections/*.php; handlers and
// templates in a folder named after the section). Ids travel in the form
// (POST) or the query (GET).
$routes = [
    'GET /' => 'dashboard.php',
    'GET /login' => 'login_form.php',
    'POST /login' => 'login.php',
    'GET /login/code' => 'code_form.php',
    'POST /login/code' => 'code.php',
    'POST /logout' => 'logout.php',
    'GET /account' => 'account.php',
    'POST /account/totp/start' => 'totp_start.php',
    'POST /account/totp/confirm' => 'totp_confirm.php',
    'POST /account/totp/cancel' => 'totp_cancel.php',
    'POST /account/totp/disable' => 'totp_disable.php',
    'POST /account/sessions/revoke' => 'session_revoke.php',
];
foreach (Quorix\Web\Admin\sections() as $section) {
    $routes += $section['routes'];
}
return $routes;

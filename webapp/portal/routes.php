<?php

declare(strict_types=1);

// Every page of the customer space. A device is named in the query (GET)
// or the form (POST) by the field "name".
return [
    'GET /' => 'home.php',
    'GET /login' => 'login_form.php',
    'POST /login' => 'login.php',
    'POST /logout' => 'logout.php',
    'GET /devices' => 'devices.php',
    'POST /devices/create' => 'device_create.php',
    'GET /devices/rename' => 'device_rename_form.php',
    'POST /devices/rename' => 'device_rename.php',
    'POST /devices/state' => 'device_state.php',
    'GET /devices/delete' => 'device_delete_confirm.php',
    'POST /devices/delete' => 'device_delete.php',
    'GET /devices/config' => 'device_config.php',
    'GET /devices/config/download' => 'device_download.php',
    'GET /devices/qr' => 'device_qr.php',
    'GET /package' => 'package.php',
    'GET /password' => 'password_form.php',
    'POST /password' => 'password_reset.php',
];

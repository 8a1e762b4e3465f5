<?php

declare(strict_types=1);

// Every account's devices: the list with its search, one page per device
// (state, name, speed, quota, destinations, configuration) and deletion.
return [
    'order' => 10,
    'id' => 'devices',
    'label' => 'Devices',
    'href' => '/devices',
    'routes' => [
        'GET /devices' => 'devices/list.php',
        'POST /devices/create' => 'devices/create.php',
        'GET /devices/show' => 'devices/show.php',
        'POST /devices/rename' => 'devices/rename.php',
        'POST /devices/state' => 'devices/state.php',
        'POST /devices/rate' => 'devices/rate.php',
        'POST /devices/quota' => 'devices/quota.php',
        'GET /devices/config' => 'devices/config.php',
        'GET /devices/qr' => 'devices/qr.php',
        'GET /devices/delete' => 'devices/delete_confirm.php',
        'POST /devices/delete' => 'devices/delete.php',
        'POST /devices/access/add' => 'devices/access_add.php',
        'GET /devices/access/remove' => 'devices/access_remove_confirm.php',
        'POST /devices/access/remove' => 'devices/access_remove.php',
    ],
];

<?php

declare(strict_types=1);

// The database backups: dumps on this server, their rotation and the copy
// to another machine. A restore is not offered here: it replaces the whole
// database, so it is run from a root shell only.
return [
    'order' => 70,
    'id' => 'backups',
    'label' => 'Backups',
    'href' => '/backups',
    'routes' => [
        'GET /backups' => 'backups/list.php',
        'POST /backups/create' => 'backups/create.php',
        'POST /backups/download' => 'backups/download.php',
        'GET /backups/delete' => 'backups/delete_confirm.php',
        'POST /backups/delete' => 'backups/delete.php',
        'POST /backups/settings' => 'backups/settings.php',
        'POST /backups/remote' => 'backups/remote_configure.php',
        'POST /backups/remote/sync' => 'backups/remote_sync.php',
        'GET /backups/remote/delete' => 'backups/remote_delete_confirm.php',
        'POST /backups/remote/delete' => 'backups/remote_delete.php',
    ],
];

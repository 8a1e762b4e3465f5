<?php

declare(strict_types=1);

// What the server tells its administrators: current alerts, the inbox, the
// webhooks that carry events elsewhere, and the SMTP relay e-mail goes out by.
return [
    'order' => 60,
    'id' => 'events',
    'label' => 'Events',
    'href' => '/events',
    'routes' => [
        'GET /events' => 'events/list.php',
        'POST /events/notifications/read' => 'events/read.php',
        'POST /events/notifications/read-all' => 'events/read_all.php',
        'POST /events/webhooks/create' => 'events/webhook_create.php',
        'GET /events/webhooks/edit' => 'events/webhook_edit.php',
        'POST /events/webhooks/update' => 'events/webhook_update.php',
        'POST /events/webhooks/state' => 'events/webhook_state.php',
        'GET /events/webhooks/delete' => 'events/webhook_delete_confirm.php',
        'POST /events/webhooks/delete' => 'events/webhook_delete.php',
        'GET /events/webhooks/deliveries' => 'events/deliveries.php',
        'POST /events/smtp' => 'events/smtp_set.php',
    ],
];

<?php

declare(strict_types=1);

require_once dirname(__DIR__, 2) . '/lib/events.php';

use Quorix\Web\Admin\Operator;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Admin\command;
use function Quorix\Web\Admin\eventsPage;
use function Quorix\Web\Admin\eventsRefusal;
use function Quorix\Web\Admin\eventsStatus;
use function Quorix\Web\Admin\flash;
use function Quorix\Web\Admin\operatorPage;
use function Quorix\Web\Admin\webhookForm;

// A new destination. The header values go on stdin, never as flags.
return static fn (Request $request, App $app): Page => operatorPage(static function (Operator $operator) use ($request, $app): Page {
    $form = webhookForm($request);
    if ($form['error'] !== null) {
        return eventsPage($app, $request, $operator, ['form' => 'webhook-create', 'error' => $form['error'], 'typed' => $form['typed']], 400);
    }
    $envelope = command($app, $request, $operator, array_merge(['webhook', 'create'], $form['args']), $form['stdin']);
    if (!$envelope->success) {
        return eventsPage($app, $request, $operator,
            ['form' => 'webhook-create', 'error' => eventsRefusal($envelope), 'typed' => $form['typed']], eventsStatus($envelope));
    }
    flash(true, 'Webhook ' . $form['typed']['name'] . ' created.');
    return Page::redirect('/events#webhooks');
});

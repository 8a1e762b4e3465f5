<?php

declare(strict_types=1);

require_once dirname(__DIR__, 2) . '/lib/events.php';

use Quorix\Web\Admin\Operator;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Admin\command;
use function Quorix\Web\Admin\eventsRefusal;
use function Quorix\Web\Admin\flash;
use function Quorix\Web\Admin\operatorPage;

// Deleting a destination, after the confirmation page.
return static fn (Request $request, App $app): Page => operatorPage(static function (Operator $operator) use ($request, $app): Page {
    $envelope = command($app, $request, $operator, ['webhook', 'delete', '--id=' . $request->field('id')]);
    flash($envelope->success, $envelope->success
        ? 'Webhook ' . (string) ($envelope->first('webhook')['name'] ?? '') . ' deleted.'
        : eventsRefusal($envelope));
    return Page::redirect('/events#webhooks');
});

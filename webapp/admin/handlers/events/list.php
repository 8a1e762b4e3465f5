<?php

declare(strict_types=1);

require_once dirname(__DIR__, 2) . '/lib/events.php';

use Quorix\Web\Admin\Operator;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Admin\eventsPage;
use function Quorix\Web\Admin\operatorPage;

// Alerts, the inbox, the webhooks and the SMTP relay.
return static fn (Request $request, App $app): Page => operatorPage(
    static fn (Operator $operator): Page => eventsPage($app, $request, $operator),
);
